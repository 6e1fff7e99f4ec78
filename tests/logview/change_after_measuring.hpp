// Changes logs in the middle of a request: after it has measured the
// stretches it will read and before it reads them, as a client writing its
// log meanwhile might. Undone when the object goes.
#pragma once

#include <functional>
#include <utility>

#include "logview/log_file.hpp"

namespace ledgra::testing_support {

class ChangeAfterMeasuring {
public:
    explicit ChangeAfterMeasuring(std::function<void()> change) { log_file::set_after_measuring(std::move(change)); }
    ~ChangeAfterMeasuring() { log_file::set_after_measuring(nullptr); }
    ChangeAfterMeasuring(const ChangeAfterMeasuring&) = delete;
    ChangeAfterMeasuring& operator=(const ChangeAfterMeasuring&) = delete;
};

}  // namespace ledgra::testing_support

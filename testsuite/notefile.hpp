// A user-generated file to attach to the run's e-mail report.
#pragma once

#include "toplevel/ledgranode.hpp"

namespace ledgra {

class NoteFile : public LedgraNode {
    LEDGRA_NODE_KIND(NoteFile)
public:
    NoteFile();
    // <noteFile>path</noteFile>, never with attributes.
    void generate_dom(platform::XmlNode parent) override;
};

}  // namespace ledgra

// Base64 in the standard alphabet, as XML-RPC's <base64> carries bytes.
#pragma once

#include <string>
#include <string_view>

namespace ledgra::platform::rpc {

// Padded with '=' to a multiple of four.
std::string base64_encode(std::string_view bytes);
// Blanks anywhere are passed over. Throws MessageError, quoting `text`, for
// other characters outside the alphabet, a length not a multiple of four,
// or '=' anywhere but as padding at the end.
std::string base64_decode(std::string_view text);

}  // namespace ledgra::platform::rpc

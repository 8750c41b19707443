#pragma once

#include <optional>
#include <string_view>

namespace marovale::records {

// Whether the first Content-Type header names JSON: visible ASCII and tabs only, a media
// type that parses, type "application" and subtype "json" or a "+json" suffix, without
// regard to letter case; parameters are allowed.
bool is_json_content_type(std::optional<std::string_view> header) noexcept;

}  // namespace marovale::records

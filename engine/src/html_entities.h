// The HTML standard's named character references ("&eacute;", "&shy;", "&sacute;"): the text a
// browser or mail program shows for each. Only the forms with their ";" are known.
#pragma once

#include <optional>
#include <string_view>

namespace html_entities {

// The UTF-8 text of the reference `name` (without "&" and ";", letter case as written: "Eacute" and
// "eacute" differ); nothing for a name the standard does not list.
std::optional<std::string_view> named(std::string_view name);

}  // namespace html_entities

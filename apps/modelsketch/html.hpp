// Reading saved HTML pages: a lenient parse (malformed markup is repaired, never refused) and the
// selection of elements by class, in document order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace modelsketch {

// The texts of the elements of `page` (UTF-8) whose class list holds `class_name`, in document
// order. An element's text is all the text inside it, nested elements included, joined with
// nothing between the parts, character references resolved. An element inside another selected
// element is selected too, its text then also being part of the outer one's.
std::vector<std::string> texts_of_class(std::string_view page, std::string_view class_name);

}  // namespace modelsketch

#include "html.hpp"

#include <gumbo.h>

#include <memory>

namespace modelsketch {

namespace {

// Errors are not recorded: the parse repairs what it meets, and a badly broken page would
// otherwise fill memory with reports nobody reads.
const GumboOptions& parse_options() {
  static const GumboOptions options = [] {
    GumboOptions o = kGumboDefaultOptions;
    o.max_errors = 0;
    return o;
  }();
  return options;
}

struct OutputDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&parse_options(), output); }
};

const GumboVector* children_of(const GumboNode& node) {
  switch (node.type) {
    case GUMBO_NODE_DOCUMENT:
      return &node.v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &node.v.element.children;
    default:
      return nullptr;
  }
}

// Calls `visit` on `root` and every node below it, in document order. The walk keeps its own
// stack: a malformed page can nest deeper than the call stack would allow.
template <class Visit>
void walk(const GumboNode& root, Visit visit) {
  std::vector<const GumboNode*> pending{&root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    visit(*node);
    if (const GumboVector* children = children_of(*node))
      for (unsigned i = children->length; i-- > 0;)
        pending.push_back(static_cast<const GumboNode*>(children->data[i]));
  }
}

bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool has_class(const GumboNode& node, std::string_view class_name) {
  if (node.type != GUMBO_NODE_ELEMENT && node.type != GUMBO_NODE_TEMPLATE) return false;
  const GumboAttribute* attr = gumbo_get_attribute(&node.v.element.attributes, "class");
  if (!attr) return false;
  std::string_view classes = attr->value;
  for (std::size_t pos = 0; pos < classes.size();) {
    while (pos < classes.size() && is_html_space(classes[pos])) ++pos;
    std::size_t end = pos;
    while (end < classes.size() && !is_html_space(classes[end])) ++end;
    if (end > pos && classes.substr(pos, end - pos) == class_name) return true;
    pos = end;
  }
  return false;
}

std::string text_of(const GumboNode& element) {
  std::string out;
  walk(element, [&](const GumboNode& node) {
    if (node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_WHITESPACE || node.type == GUMBO_NODE_CDATA)
      out += node.v.text.text;
  });
  return out;
}

}  // namespace

std::vector<std::string> texts_of_class(std::string_view page, std::string_view class_name) {
  std::unique_ptr<GumboOutput, OutputDeleter> output(
      gumbo_parse_with_options(&parse_options(), page.data(), page.size()));
  std::vector<std::string> texts;
  walk(*output->document, [&](const GumboNode& node) {
    if (has_class(node, class_name)) texts.push_back(text_of(node));
  });
  return texts;
}

}  // namespace modelsketch

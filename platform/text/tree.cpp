/*
 * Renders a Tree as text. String writes the root's text, then writeChildren recurses depth first.
 * It grows one shared prefix string by a four-column piece per level and cuts it back after each
 * child's subtree, so every sibling sees the same prefix.
 */
#include "platform/text/tree.h"

namespace platform::text {

namespace {

constexpr const char* kBranch = "\u251c\u2500\u2500 ";
constexpr const char* kLastBranch = "\u2514\u2500\u2500 ";
constexpr const char* kPipe = "\u2502   ";
constexpr const char* kBlank = "    ";

void writeChildren(const Tree& node, std::string& prefix, std::string& out) {
  const auto& children = node.Children();
  for (size_t i = 0; i < children.size(); ++i) {
    const bool last = i + 1 == children.size();
    out += prefix;
    out += last ? kLastBranch : kBranch;
    out += children[i].Text();
    out += '\n';
    // Restores this level's prefix so the next sibling isn't indented by this child's piece.
    const size_t kept = prefix.size();
    prefix += last ? kBlank : kPipe;
    writeChildren(children[i], prefix, out);
    prefix.resize(kept);
  }
}

}  // namespace

Tree& Tree::AddChild(std::string text) { return children_.emplace_back(std::move(text)); }

std::string Tree::String() const {
  std::string out = text_;
  out += '\n';
  std::string prefix;
  writeChildren(*this, prefix, out);
  return out;
}

}  // namespace platform::text

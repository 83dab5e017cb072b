#pragma once
// Text trees drawn with box-drawing branches: the root's text on the first line,
// then every node depth first, each below its parent and indented per ancestor.
#include <string>
#include <utility>
#include <vector>

namespace platform::text {

class Tree {
 public:
  explicit Tree(std::string text = "") : text_(std::move(text)) {}

  // Adds a node as the last child and returns it. The reference stays valid until
  // the next child is added to this same node.
  Tree& AddChild(std::string text);

  const std::string& Text() const { return text_; }
  const std::vector<Tree>& Children() const { return children_; }

  // The root's text and a line break, then one line per node:
  //   per ancestor below the root "│   " (or four blanks when that ancestor is the
  //   last of its siblings), then "├── " (or "└── " for a last child), the text and
  //   a line break. Texts go out unchanged, line breaks inside them included.
  std::string String() const;

 private:
  std::string text_;
  std::vector<Tree> children_;
};

}  // namespace platform::text

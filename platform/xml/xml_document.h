#pragma once
// A read-only XML document walked with a cursor: position on the root, find a child element by
// name after the current child, enter it, leave it, rewind, read the current child's text.
//
// Parsing never touches the network and loads no DTD. A document that declares entities (in the
// internal subset of its DOCTYPE) is refused as one that does not parse: its entities are never
// loaded or expanded. Documents declared in any encoding libxml2 knows (UTF-8, UTF-16,
// GB2312, GBK, ...) are read; a declared GB2312 is read as CP936, as Windows does. Names and texts
// cross this interface in CP936.
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class XmlDocument {
 public:
  XmlDocument();
  ~XmlDocument();
  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;

  // Reads the file at the ANSI path. A file that is missing or does not parse gives a document
  // without elements (and false).
  bool Load(std::string_view ansiPath);
  bool LoadFromBytes(std::string_view bytes);

  // Makes the root element the current element, its child position before its first child.
  bool ToRoot();
  // Moves the child position to the next child element named `name` (exact, case-sensitive).
  bool FindChild(std::string_view name);
  // The found child becomes the current element, its child position before its first child.
  bool EnterChild();
  // The parent becomes the current element again, the element left being its current child.
  bool Leave();
  // The child position of the current element goes back to before its first child.
  void RewindChildren();
  // All text inside the current child, as written (no trimming); empty without a current child.
  std::string ChildText() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

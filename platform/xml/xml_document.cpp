#include "platform/xml/xml_document.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "platform/files.h"
#include "platform/text.h"

namespace platform {
namespace {

// A key configuration is a few kilobytes; anything near this is not one.
constexpr uint64_t kMaxDocumentSize = 16u << 20;

// A document that declares entities is refused at the declaration: nothing is declared, so no
// external entity can be loaded, and no internal one expanded (libxml2 expands those that are
// left in the tree without a limit when a text is read, so a small file could cost gigabytes).
void RefuseEntityDeclaration(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  *static_cast<bool*>(ctxt->_private) = true;
  xmlStopParser(ctxt);
}

xmlParserInputPtr ResolveNothing(void*, const xmlChar*, const xmlChar*) { return nullptr; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The encoding that the XML declaration names, when the document starts with one in ASCII.
std::string_view DeclaredEncoding(std::string_view bytes) {
  if (bytes.substr(0, 5) != "<?xml") return {};
  std::string_view decl = bytes.substr(0, bytes.find("?>"));
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  at += 8;
  while (at < decl.size() && IsSpace(decl[at])) ++at;
  if (at >= decl.size() || decl[at] != '=') return {};
  ++at;
  while (at < decl.size() && IsSpace(decl[at])) ++at;
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return {};
  char quote = decl[at++];
  size_t end = decl.find(quote, at);
  if (end == std::string_view::npos) return {};
  return decl.substr(at, end - at);
}

std::string QualifiedName(const xmlNode* node) {
  std::string name = reinterpret_cast<const char*>(node->name);
  if (node->ns && node->ns->prefix) name = reinterpret_cast<const char*>(node->ns->prefix) + (":" + name);
  return name;
}

}  // namespace

struct XmlDocument::Impl {
  xmlDocPtr doc = nullptr;
  xmlNodePtr current = nullptr;  // element whose children the cursor walks
  xmlNodePtr child = nullptr;    // current child; null: before the first

  ~Impl() { Reset(); }
  void Reset() {
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
    current = child = nullptr;
  }
};

XmlDocument::XmlDocument() : impl_(std::make_unique<Impl>()) {}
XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;

bool XmlDocument::Load(std::string_view ansiPath) {
  impl_->Reset();
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(ansiPath, bytes, kMaxDocumentSize) != FileError::None) return false;
  return LoadFromBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool XmlDocument::LoadFromBytes(std::string_view bytes) {
  static std::once_flag initialized;
  std::call_once(initialized, [] { xmlInitParser(); });
  impl_->Reset();
  if (bytes.size() > kMaxDocumentSize) return false;

  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return false;
  bool declaresEntities = false;
  ctxt->_private = &declaresEntities;
  ctxt->sax->entityDecl = RefuseEntityDeclaration;
  ctxt->sax->resolveEntity = ResolveNothing;
  ctxt->sax->externalSubset = nullptr;
  // Windows reads a document declared GB2312 with its code page 936, which holds more characters.
  const char* encoding = EqualsIgnoringAsciiCase(DeclaredEncoding(bytes), "gb2312") ? "CP936" : nullptr;
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  impl_->doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding, options);
  xmlFreeParserCtxt(ctxt);
  if (declaresEntities) impl_->Reset();
  return impl_->doc != nullptr;
}

bool XmlDocument::ToRoot() {
  impl_->current = impl_->doc ? xmlDocGetRootElement(impl_->doc) : nullptr;
  impl_->child = nullptr;
  return impl_->current != nullptr;
}

bool XmlDocument::FindChild(std::string_view name) {
  if (!impl_->current) return false;
  std::string wanted = GbkToUtf8(name);
  xmlNodePtr node = impl_->child ? impl_->child->next : impl_->current->children;
  for (; node; node = node->next) {
    if (node->type == XML_ELEMENT_NODE && QualifiedName(node) == wanted) {
      impl_->child = node;
      return true;
    }
  }
  return false;
}

bool XmlDocument::EnterChild() {
  if (!impl_->child) return false;
  impl_->current = impl_->child;
  impl_->child = nullptr;
  return true;
}

bool XmlDocument::Leave() {
  xmlNodePtr current = impl_->current;
  if (!current || !current->parent || current->parent->type != XML_ELEMENT_NODE) return false;
  impl_->child = current;
  impl_->current = current->parent;
  return true;
}

void XmlDocument::RewindChildren() { impl_->child = nullptr; }

std::string XmlDocument::ChildText() const {
  if (!impl_->child) return {};
  xmlChar* content = xmlNodeGetContent(impl_->child);
  if (!content) return {};
  std::string text = Utf8ToGbk(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

}  // namespace platform

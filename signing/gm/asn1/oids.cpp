#include "signing/gm/asn1/oids.h"

namespace gm {

ObjectPtr ObjectFromText(std::string_view dotted) {
  const std::string text(dotted);
  if (text.empty() || text.find('\0') != std::string::npos) return nullptr;
  return ObjectPtr(OBJ_txt2obj(text.c_str(), 1));
}

std::string ObjectToText(const ASN1_OBJECT* object) {
  if (!object) return {};
  // Sized to the text, however long an identifier a peer sends.
  const int size = OBJ_obj2txt(nullptr, 0, object, 1);
  if (size <= 0) return {};
  std::string text(static_cast<size_t>(size) + 1, '\0');
  OBJ_obj2txt(text.data(), size + 1, object, 1);
  text.resize(static_cast<size_t>(size));
  return text;
}

}  // namespace gm

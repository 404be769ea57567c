/*
 * Renders each certificate extension as a tree of text parts, then flattens that tree twice.
 * OneLine makes a single comma-separated line for the field list; AppendDetail makes indented
 * lines for the detail pane. DescribeExtension picks a describer from kKnown by NID, and each
 * describer decodes the extension through X509V3_EXT_d2i and builds Parts. A describer returns
 * nothing when decoding fails, and the extension's raw bytes in hex are shown instead. Helpers
 * turn ASN.1 strings, integers, OIDs, IP addresses and general names into text, falling back to
 * hex when a value cannot be read as text or a number.
 */
#include "platform/ui/cert_extensions.h"

#include <cstdio>
#include <optional>
#include <vector>

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "platform/openssl_ptr.h"

namespace platform::ui {
namespace {

// One part of a value: its text and the parts nested under it.
struct Part {
  std::string text;
  std::vector<Part> parts;
};
using Parts = std::vector<Part>;

// Nested parts indented by five spaces a level, one a line.
void AppendDetail(const Part& part, int level, std::string& out) {
  // A newline goes before every part except the first of the whole output, so there is no leading
  // or trailing blank line. Each level adds five spaces, so a part at level 2 starts with ten.
  if (!out.empty()) out += '\n';
  out += std::string(static_cast<size_t>(level) * 5, ' ') + part.text;
  for (const Part& inner : part.parts) AppendDetail(inner, level + 1, out);
}

// On one line: parts apart by ", ", nested parts after their heading's colon.
std::string OneLine(const Parts& parts) {
  std::string out;
  for (const Part& part : parts) {
    if (!out.empty()) out += ", ";
    out += part.text;
    if (part.parts.empty()) continue;
    // A heading that already ends in ':' gets only a space. Nested parts join with the same ", "
    // as siblings, so {"证书颁发者:", [a, b]} followed by {"x"} gives "证书颁发者: a, b, x".
    out += part.text.ends_with(':') ? " " : ": ";
    out += OneLine(part.parts);
  }
  return out;
}

std::string Hex(const uint8_t* bytes, size_t count, const char* between) {
  std::string out;
  char digits[3];
  for (size_t i = 0; i < count; ++i) {
    if (i) out += between;
    // Writes each byte as two lowercase hex digits; the three-char buffer holds the two digits and
    // the terminator.
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    out += digits;
  }
  return out;
}
std::string Hex(const ASN1_STRING* s, const char* between = "") {
  // A null string gives empty text. With the default empty separator the bytes run together, so
  // two bytes give four digits with no space.
  return s ? Hex(ASN1_STRING_get0_data(s), static_cast<size_t>(ASN1_STRING_length(s)), between) : std::string();
}

// Any ASN.1 string as UTF-8; its bytes in hexadecimal when it cannot be converted.
std::string Text(const ASN1_STRING* s) {
  if (!s) return {};
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, s);
  OpensslMemory<unsigned char> owned(utf8);
  // When conversion fails, the raw bytes are shown spaced, so the value is still visible.
  if (length < 0) return Hex(s, " ");
  return std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
}

std::string Oid(const ASN1_OBJECT* object) {
  char text[128];
  // OBJ_obj2txt returns the full length needed even when it truncates, so a result at or beyond
  // the buffer size means a longer OID. The buffer is then regrown to length + 1 for the
  // terminator and the call repeated; zero or a negative result gives empty text.
  int length = OBJ_obj2txt(text, sizeof text, object, 1);
  if (length < static_cast<int>(sizeof text)) return length > 0 ? std::string(text) : std::string();
  std::string whole(static_cast<size_t>(length) + 1, '\0');
  OBJ_obj2txt(whole.data(), static_cast<int>(whole.size()), object, 1);
  whole.resize(static_cast<size_t>(length));
  return whole;
}

std::string Integer(const ASN1_INTEGER* value) {
  int64_t number = 0;
  // Values that fit in int64 are shown in decimal; any other value falls back to its content bytes
  // in hex.
  if (ASN1_INTEGER_get_int64(&number, value) == 1) return std::to_string(number);
  return Hex(value);
}

// The DER of an ASN.1 value in spaced hexadecimal.
std::string TypeHex(const ASN1_TYPE* value) {
  // Re-encodes the whole value, tag and length included, so content of any type still shows byte
  // for byte.
  std::vector<uint8_t> der = EncodeDer(value, i2d_ASN1_TYPE);
  return Hex(der.data(), der.size(), " ");
}

// A name from a table of (OID, name), else nothing.
struct Named {
  const char* oid;
  const char* name;
};
template <size_t N>
const char* Lookup(const Named (&table)[N], const std::string& oid) {
  // A linear search comparing dotted OID strings; null when nothing matches, and each caller then
  // shows its own fallback label.
  for (const Named& entry : table) {
    if (oid == entry.oid) return entry.name;
  }
  return nullptr;
}

std::string IpAddress(const ASN1_OCTET_STRING* address) {
  const uint8_t* b = ASN1_STRING_get0_data(address);
  int length = ASN1_STRING_length(address);
  std::string out;
  // Four bytes print as dotted decimal and sixteen as eight colon-separated hex groups with no
  // zero compression; any other length is plain spaced hex. For example, 20 01 0d b8 followed by
  // twelve zero bytes gives 2001:db8:0:0:0:0:0:0, since %x drops leading zeros.
  if (length == 4) {
    for (int i = 0; i < 4; ++i) out += (i ? "." : "") + std::to_string(b[i]);
  } else if (length == 16) {
    char group[5];
    for (int i = 0; i < 16; i += 2) {
      std::snprintf(group, sizeof group, "%x", (b[i] << 8) | b[i + 1]);
      out += (i ? ":" : "") + std::string(group);
    }
  } else {
    out = Hex(address, " ");
  }
  return out;
}

Part GeneralName(const GENERAL_NAME* name) {
  // Each general-name choice becomes one part. Directory names and other names carry their value
  // as a nested part, so their one-line form reads "目录地址: CN = …".
  switch (name->type) {
    case GEN_DNS: return {"DNS 名称=" + Text(name->d.dNSName), {}};
    case GEN_EMAIL: return {"RFC822 名称=" + Text(name->d.rfc822Name), {}};
    case GEN_URI: return {"URL=" + Text(name->d.uniformResourceIdentifier), {}};
    case GEN_IPADD: return {"IP 地址=" + IpAddress(name->d.iPAddress), {}};
    case GEN_DIRNAME: return {"目录地址:", {{NameText(name->d.directoryName), {}}}};
    case GEN_RID: return {"注册的 ID=" + Oid(name->d.registeredID), {}};
    case GEN_OTHERNAME:
      return {"其他名称:", {{Oid(name->d.otherName->type_id) + "=" + TypeHex(name->d.otherName->value), {}}}};
    default: {
      // A choice not handled above is shown as its own DER in spaced hex.
      std::vector<uint8_t> der = EncodeDer(name, i2d_GENERAL_NAME);
      return {"未知名称类型=" + Hex(der.data(), der.size(), " "), {}};
    }
  }
}

Parts GeneralNames(const GENERAL_NAMES* names) {
  Parts parts;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) parts.push_back(GeneralName(sk_GENERAL_NAME_value(names, i)));
  return parts;
}

std::string Numbered(const char* prefix, int index, const char* text) {
  // Builds labels such as "[1]CRL 分发点" from the prefix "[" and an index; callers pass their loop
  // index plus one.
  return std::string(prefix) + std::to_string(index) + "]" + text;
}

// The extension's decoded value, freed by Free; null when it does not decode.
template <typename T, void (*Free)(T*)>
OpensslPtr<T, Free> Decoded(X509_EXTENSION* extension) {
  // X509V3_EXT_d2i returns a new structure of the type registered for the extension's NID, or
  // null. The returned pointer frees it through Free when it goes out of scope.
  return OpensslPtr<T, Free>(static_cast<T*>(X509V3_EXT_d2i(extension)));
}

std::optional<Parts> BasicConstraints(X509_EXTENSION* extension) {
  auto value = Decoded<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>(extension);
  if (!value) return std::nullopt;
  // An absent path length is shown as "无" instead of a number.
  return Parts{{std::string("主题类型=") + (value->ca ? "CA" : "最终实体"), {}},
               {"路径长度限制=" + (value->pathlen ? Integer(value->pathlen) : std::string("无")), {}}};
}

std::optional<Parts> KeyUsage(X509_EXTENSION* extension) {
  auto bits = Decoded<ASN1_BIT_STRING, ASN1_BIT_STRING_free>(extension);
  if (!bits) return std::nullopt;
  static const char* const kNames[] = {"数字签名", "不可否认", "密钥加密", "数据加密", "密钥协商",
                                       "证书签名", "CRL 签名", "仅加密",   "仅解密"};
  std::string names;
  // Tests only the nine named KeyUsage bits, 0 to 8, in kNames order; any set bit beyond them
  // appears only in the hex.
  for (int bit = 0; bit < 9; ++bit) {
    if (!ASN1_BIT_STRING_get_bit(bits.get(), bit)) continue;
    names += (names.empty() ? "" : ", ") + std::string(kNames[bit]);
  }
  // An empty bit string shows "00". With bits 0 and 2 set (0x80 | 0x20), the value reads "数字签名,
  // 密钥加密 (a0)".
  std::string hex = ASN1_STRING_length(bits.get()) > 0 ? Hex(bits.get(), " ") : "00";
  return Parts{{(names.empty() ? std::string() : names + " ") + "(" + hex + ")", {}}};
}

std::optional<Parts> ExtendedKeyUsage(X509_EXTENSION* extension) {
  auto usages = Decoded<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>(extension);
  if (!usages) return std::nullopt;
  static const Named kUsages[] = {
      {"1.3.6.1.5.5.7.3.1", "服务器身份验证"},  {"1.3.6.1.5.5.7.3.2", "客户端身份验证"},
      {"1.3.6.1.5.5.7.3.3", "代码签名"},        {"1.3.6.1.5.5.7.3.4", "安全电子邮件"},
      {"1.3.6.1.5.5.7.3.5", "IP 安全终端系统"}, {"1.3.6.1.5.5.7.3.6", "IP 安全隧道终止"},
      {"1.3.6.1.5.5.7.3.7", "IP 安全用户"},     {"1.3.6.1.5.5.7.3.8", "时间戳"},
      {"1.3.6.1.5.5.7.3.9", "OCSP 签名"},       {"1.3.6.1.4.1.311.20.2.2", "智能卡登录"},
      {"2.5.29.37.0", "所有应用程序策略"},
  };
  Parts parts;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
    std::string oid = Oid(sk_ASN1_OBJECT_value(usages.get(), i));
    const char* name = Lookup(kUsages, oid);
    // An OID not in the table still appears, with a generic label and always followed by its
    // dotted OID.
    parts.push_back({std::string(name ? name : "未知密钥用法") + " (" + oid + ")", {}});
  }
  return parts;
}

std::optional<Parts> SubjectKeyId(X509_EXTENSION* extension) {
  auto id = Decoded<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>(extension);
  if (!id) return std::nullopt;
  return Parts{{Hex(id.get()), {}}};
}

std::optional<Parts> AuthorityKeyId(X509_EXTENSION* extension) {
  auto id = Decoded<AUTHORITY_KEYID, AUTHORITY_KEYID_free>(extension);
  if (!id) return std::nullopt;
  Parts parts;
  // Each optional member adds a part only when present, so an identifier with none of them gives
  // no parts, hence an empty line and detail.
  if (id->keyid) parts.push_back({"密钥 ID=" + Hex(id->keyid), {}});
  if (id->issuer) parts.push_back({"证书颁发者:", GeneralNames(id->issuer)});
  if (id->serial) parts.push_back({"证书序列号=" + Hex(id->serial), {}});
  return parts;
}

std::optional<Parts> AlternativeNames(X509_EXTENSION* extension) {
  auto names = Decoded<GENERAL_NAMES, GENERAL_NAMES_free>(extension);
  if (!names) return std::nullopt;
  return GeneralNames(names.get());
}

std::optional<Parts> CrlDistributionPoints(X509_EXTENSION* extension) {
  auto points = Decoded<CRL_DIST_POINTS, CRL_DIST_POINTS_free>(extension);
  if (!points) return std::nullopt;
  Parts parts;
  for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
    Part part{Numbered("[", i + 1, "CRL 分发点"), {}};
    if (const DIST_POINT_NAME* name = point->distpoint) {
      Part named{"分发点名称:", {}};
      // Type 0 is a full list of general names. Otherwise the name is a relative distinguished
      // name, rebuilt into an X509_NAME so that NameText can print it.
      if (name->type == 0) {
        named.parts.push_back({"完整名称:", GeneralNames(name->name.fullname)});
      } else {
        OpensslPtr<X509_NAME, X509_NAME_free> relative(X509_NAME_new());
        for (int e = 0; relative && e < sk_X509_NAME_ENTRY_num(name->name.relativename); ++e) {
          // The first entry uses set 0 to open a new RDN; every later entry uses -1 to join the
          // previous entry's RDN. All entries therefore stay in one multi-valued RDN, as in the
          // extension.
          X509_NAME_add_entry(relative.get(), sk_X509_NAME_ENTRY_value(name->name.relativename, e), -1, e ? -1 : 0);
        }
        // If the name could not be allocated, an empty line appears under the heading.
        named.parts.push_back({"相对于 CRL 颁发者的名称:", {{relative ? NameText(relative.get()) : "", {}}}});
      }
      part.parts.push_back(std::move(named));
    }
    // The reason flags are shown as the bit string's raw bytes.
    if (point->reasons) part.parts.push_back({"原因=(" + Hex(point->reasons, " ") + ")", {}});
    if (point->CRLissuer) part.parts.push_back({"CRL 颁发者:", GeneralNames(point->CRLissuer)});
    parts.push_back(std::move(part));
  }
  return parts;
}

Part PolicyQualifier(const POLICYQUALINFO* qualifier, int policy, int index) {
  // Labels are "[policy,qualifier]", both counted from one, so the second qualifier of the first
  // policy is "[1,2]".
  Part part{"[" + std::to_string(policy) + "," + std::to_string(index) + "]策略限定符信息:", {}};
  Part value{"限定符:", {}};
  // A CPS qualifier carries a URI string, and a user notice carries an optional reference and
  // optional explicit text. Any other qualifier ID shows its value's DER in hex.
  switch (OBJ_obj2nid(qualifier->pqualid)) {
    case NID_id_qt_cps:
      part.parts.push_back({"策略限定符 ID=CPS", {}});
      value.parts.push_back({Text(qualifier->d.cpsuri), {}});
      break;
    case NID_id_qt_unotice: {
      part.parts.push_back({"策略限定符 ID=用户通知", {}});
      const USERNOTICE* notice = qualifier->d.usernotice;
      if (const NOTICEREF* ref = notice->noticeref) {
        std::string numbers;
        for (int i = 0; i < sk_ASN1_INTEGER_num(ref->noticenos); ++i) {
          // The notice numbers are joined with ", ", each in decimal where it fits in int64.
          numbers += (i ? ", " : "") + Integer(sk_ASN1_INTEGER_value(ref->noticenos, i));
        }
        value.parts.push_back({"通知引用:", {{"组织=" + Text(ref->organization), {}}, {"通知编号=" + numbers, {}}}});
      }
      if (notice->exptext) value.parts.push_back({"通知文本=" + Text(notice->exptext), {}});
      break;
    }
    default:
      part.parts.push_back({"策略限定符 ID=" + Oid(qualifier->pqualid), {}});
      value.parts.push_back({TypeHex(qualifier->d.other), {}});
  }
  part.parts.push_back(std::move(value));
  return part;
}

std::optional<Parts> CertificatePolicies(X509_EXTENSION* extension) {
  auto policies = Decoded<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free>(extension);
  if (!policies) return std::nullopt;
  Parts parts;
  for (int i = 0; i < sk_POLICYINFO_num(policies.get()); ++i) {
    const POLICYINFO* policy = sk_POLICYINFO_value(policies.get(), i);
    Part part{Numbered("[", i + 1, "证书策略:"), {}};
    // The anyPolicy OID gets a fixed label instead of its dotted form.
    bool any = OBJ_obj2nid(policy->policyid) == NID_any_policy;
    part.parts.push_back({"策略标识符=" + (any ? std::string("所有颁发策略") : Oid(policy->policyid)), {}});
    for (int q = 0; q < sk_POLICYQUALINFO_num(policy->qualifiers); ++q) {
      part.parts.push_back(PolicyQualifier(sk_POLICYQUALINFO_value(policy->qualifiers, q), i + 1, q + 1));
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

std::optional<Parts> AuthorityInfoAccess(X509_EXTENSION* extension) {
  auto access = Decoded<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free>(extension);
  if (!access) return std::nullopt;
  static const Named kMethods[] = {
      {"1.3.6.1.5.5.7.48.1", "联机证书状态协议"},
      {"1.3.6.1.5.5.7.48.2", "证书颁发机构颁发者"},
  };
  Parts parts;
  for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(access.get()); ++i) {
    const ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(access.get(), i);
    std::string oid = Oid(description->method);
    const char* method = Lookup(kMethods, oid);
    // Each access description gives its method, by name and OID for the two known ones and as a
    // bare OID otherwise, and its location as a single general name.
    parts.push_back({Numbered("[", i + 1, "颁发机构信息访问"),
                     {{"访问方法=" + (method ? std::string(method) + " (" + oid + ")" : oid), {}},
                      {"备用名称:", {GeneralName(description->location)}}}});
  }
  return parts;
}

// One row per supported extension NID, pairing the display name with the describer that parses it.
// Issuer and subject alternative names share one describer.
struct Known {
  int nid;
  const char* name;
  std::optional<Parts> (*describe)(X509_EXTENSION*);
};
const Known kKnown[] = {
    {NID_basic_constraints, "基本约束", BasicConstraints},
    {NID_key_usage, "密钥用法", KeyUsage},
    {NID_ext_key_usage, "增强型密钥用法", ExtendedKeyUsage},
    {NID_subject_key_identifier, "使用者密钥标识符", SubjectKeyId},
    {NID_authority_key_identifier, "授权密钥标识符", AuthorityKeyId},
    {NID_crl_distribution_points, "CRL 分发点", CrlDistributionPoints},
    {NID_certificate_policies, "证书策略", CertificatePolicies},
    {NID_subject_alt_name, "使用者可选名称", AlternativeNames},
    {NID_issuer_alt_name, "颁发者可选名称", AlternativeNames},
    {NID_info_access, "颁发机构信息访问", AuthorityInfoAccess},
};

}  // namespace

std::string NameText(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // Prints in one-line form with the name's order reversed, and clears ASN1_STRFLGS_ESC_MSB so
  // that bytes above 0x7f, such as UTF-8 Chinese, are written as they are instead of escaped.
  X509_NAME_print_ex(bio.get(), name, 0, (XN_FLAG_ONELINE | XN_FLAG_DN_REV) & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  // The memory BIO's data has no terminator, so its length is used; empty output gives an empty
  // string.
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

ExtensionText DescribeExtension(X509_EXTENSION* extension) {
  const ASN1_OBJECT* object = X509_EXTENSION_get_object(extension);
  int nid = OBJ_obj2nid(object);
  ExtensionText text;
  std::optional<Parts> parts;
  // The first matching NID sets the name and runs the describer. An unknown NID leaves the name
  // empty, which the next step replaces with the dotted OID.
  for (const Known& known : kKnown) {
    if (known.nid != nid) continue;
    text.name = known.name;
    parts = known.describe(extension);
    break;
  }
  if (text.name.empty()) text.name = Oid(object);
  // Unknown, or not what its kind must hold: the bytes as they are.
  if (!parts) parts = Parts{{Hex(X509_EXTENSION_get_data(extension), " "), {}}};
  // The line and the detail are built from the same parts, so they always hold the same values.
  text.line = OneLine(*parts);
  for (const Part& part : *parts) AppendDetail(part, 0, text.detail);
  // The critical marker is appended last, after the OID fallback has already checked whether the
  // name is empty.
  if (X509_EXTENSION_get_critical(extension)) text.name += " [关键]";
  return text;
}

}  // namespace platform::ui

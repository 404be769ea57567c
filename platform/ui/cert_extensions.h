#pragma once
// A certificate's extensions as a Chinese desktop's certificate viewer shows them: the common ones
// by their Chinese names, their values read through OpenSSL's structures and worded in Chinese; any
// other by its OID with its value in hexadecimal. UTF-8, like the rest of the viewer's texts.
#include <string>

#include <openssl/x509.h>

namespace platform::ui {

struct ExtensionText {
  std::string name;    // "密钥用法", or the OID; " [关键]" follows when the extension is critical
  std::string line;    // the value on one line, for the list of fields
  std::string detail;  // the value in full, one part a line, nested parts indented
};

ExtensionText DescribeExtension(X509_EXTENSION* extension);

// A distinguished name on one line ("CN = 张三, O = ..."), its characters as they are.
std::string NameText(const X509_NAME* name);

}  // namespace platform::ui

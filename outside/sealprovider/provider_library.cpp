// libsealprovider.so: a seal provider serving the seals of its folder (seal_store.h) through the
// five SES_ functions of seals/provider/ses_api.h. Every call reads the folder anew, counts itself
// against the forced rules, runs, and logs one line. Test controls (outside/testcontrols), modes:
//   SES_GetSealList  zero (length 0), unterminated (no final NULs), oversize (a returned length 100
//                    bytes beyond the buffer), raw:HEX (these bytes as the list)
//   SES_GetSeal      oversize, empty (no bytes)
//   SES_GetSealImage oversize, empty (no bytes), width0, height0
// A forced result returns that number and does nothing.
#include <openssl/asn1.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "outside/sealprovider/seal_store.h"
#include "outside/testcontrols/test_controls.h"
#include "platform/base64.h"
#include "platform/local_time.h"
#include "platform/text.h"
#include "seals/asn1/asn1_time.h"
#include "seals/asn1/seal_asn1.h"
#include "seals/provider/ses_api.h"

using namespace sesapi;

namespace sealprovider {
namespace {

// Each Call holds this lock for its whole life. The controls, the folder check and the log line of
// one call therefore never interleave with another thread's.
std::mutex g_mutex;

// Names in the log stay on one line and in one field.
std::string Printable(std::string text) {
  // A tab separates log fields and a line break ends a record, so both are replaced by '?', as is
  // NUL. For example, "A\tB" logs as "A?B".
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == '\0') c = '?';
  }
  return text;
}

// One call of a function: the forced rule, the body, the log line.
class Call {
 public:
  // lock_ is declared before controls_ and forced_, so the mutex is already held when the body
  // below touches the shared statics.
  explicit Call(const char* function) : function_(function), lock_(g_mutex) {
    // The controls of the folder in use; counts start again when the folder changes.
    static std::string* folder = new std::string;
    static testcontrols::Controls* controls = nullptr;
    // The folder is compared on every call. When DefaultHome() now names another folder, the old
    // controls are deleted and new ones are built for it, which starts their call counts again.
    if (!controls || *folder != DefaultHome()) {
      *folder = DefaultHome();
      delete controls;
      controls = new testcontrols::Controls(*folder);
    }
    controls_ = controls;
    // The rule for this call of `function` is taken once, here. Run and the writers read its
    // result and mode later.
    forced_ = controls_->Next(function);
  }
  Call& Arg(const char* key, const std::string& value) {
    fields_ += std::string("\t") + key + "=" + Printable(value);
    return *this;
  }
  Call& Arg(const char* key, long long value) { return Arg(key, std::to_string(value)); }
  const std::string& mode() const { return forced_.mode; }

  // A forced result skips the body entirely. Any exception from the body, such as std::stoi's in
  // FromHex, becomes SES_FAIL. The log line is written in every case while the lock is still held,
  // because the lock is released only when the Call is destroyed after the return.
  int Run(const std::function<int()>& body) {
    int rc = SES_FAIL;
    if (forced_.result) {
      rc = static_cast<int>(*forced_.result);
    } else {
      try {
        rc = body();
      } catch (...) {
        rc = SES_FAIL;
      }
    }
    // One log line: the function name, then each Arg as a tab-separated key=value, then rc.
    controls_->Log(function_ + fields_ + "\trc=" + std::to_string(rc));
    return rc;
  }

 private:
  std::string function_;
  std::lock_guard<std::mutex> lock_;
  testcontrols::Controls* controls_;
  testcontrols::Forced forced_;
  std::string fields_;
};

// The two-call protocol: the size asked for, or the bytes into a buffer of at least that size.
int WriteBytes(Call& call, const std::vector<uint8_t>& data, unsigned char* out, int* length) {
  // A null length fails without logging. With a null `out`, the call is a size query: *length
  // becomes the data's size and the result is SES_OK. With a 256-byte buffer for 300 bytes,
  // *length becomes 300 and the result is SES_BUFFER_TOO_SMALL, with nothing copied.
  if (!length) return SES_FAIL;
  call.Arg("len", *length);
  int rc = SES_OK;
  if (!out) {
    *length = static_cast<int>(data.size());
  } else if (*length < static_cast<int>(data.size())) {
    *length = static_cast<int>(data.size());
    rc = SES_BUFFER_TOO_SMALL;
  } else {
    // Empty data copies nothing and reports 0. In "oversize" mode, the returned length is the
    // buffer's size plus 100 whatever the data's size, so 512 becomes 612.
    if (!data.empty()) std::memcpy(out, data.data(), data.size());
    *length = call.mode() == "oversize" ? *length + 100 : static_cast<int>(data.size());
  }
  call.Arg("outlen", *length);
  return rc;
}

// A text into a preset buffer: cut to fit with its NUL; *length its bytes.
void WriteText(const std::string& text, char* buffer, int* length) {
  if (!length) return;
  // A null buffer or a length of 0 or less gets nothing written and a length of 0.
  if (!buffer || *length <= 0) {
    *length = 0;
    return;
  }
  // Room is kept for the NUL, so a buffer of 8 takes at most 7 bytes. n then becomes the size of
  // what platform::CutGbk keeps at that cut, and only that many bytes are copied. *length returns
  // them without the NUL.
  size_t n = std::min(text.size(), static_cast<size_t>(*length - 1));
  n = platform::CutGbk(text, n).size();
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  *length = static_cast<int>(n);
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Two hex digits make one byte, and an odd final digit is dropped. A pair that does not start
  // with a hex digit makes std::stoi throw, which Run turns into SES_FAIL.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The seal in the caller's bytes; null when they are no seal.
gm::Asn1Ptr<SESeal> ReadSeal(const unsigned char* bytes, int length) {
  if (!bytes || length <= 0) return nullptr;
  const unsigned char* p = bytes;
  gm::Asn1Ptr<SESeal> seal(d2i_SESeal(nullptr, &p, length));
  // The DER must fill exactly `length` bytes, so a seal followed by any extra byte is refused as
  // no seal.
  if (seal && p != bytes + length) seal.reset();
  return seal;
}

std::string Text(const ASN1_STRING* s) {
  // The string's bytes as they are, with no change of character set.
  std::span<const uint8_t> bytes = seals::StringBytes(s);
  return std::string(bytes.begin(), bytes.end());
}

std::string DateText(const ASN1_UTCTIME* time) {
  std::optional<int64_t> seconds = seals::TimeSeconds(time);
  // Empty when the time cannot be read as seconds or has no local time.
  std::optional<std::tm> local = seconds ? platform::LocalTimeOf(*seconds) : std::nullopt;
  return local ? platform::TimeText(*local, platform::kDateTimeFormat) : std::string();
}

}  // namespace
}  // namespace sealprovider

using namespace sealprovider;

SES_API int SES_GetProviderInfo(char* text1, int* length1, char* text2, int* length2, char* text3, int* length3,
                                char* text4, int* length4) {
  Call call("SES_GetProviderInfo");
  // Four texts go into the caller's buffers, each cut to fit by WriteText. Only the first is
  // converted to GBK; the fourth is empty.
  return call.Run([&] {
    WriteText(platform::Gbk("Ketravo电子印章"), text1, length1);
    WriteText("Ketravo", text2, length2);
    WriteText("V1.0", text3, length3);
    WriteText("", text4, length4);
    return SES_OK;
  });
}

SES_API int SES_GetSealList(const char* deviceName, char* list, int* listLength) {
  Call call("SES_GetSealList");
  // The device name arrives in CP936 and is converted to UTF-8 to match the store's names. A null
  // name looks up the empty name.
  const std::string device = deviceName ? platform::GbkToUtf8(deviceName) : std::string();
  call.Arg("device", device);
  return call.Run([&] {
    Seals seals;
    // The store is read even when a raw: mode replaces the list, so an unreadable file fails in
    // every mode.
    if (!ReadSeals(DefaultHome(), seals)) return SES_FAIL;
    std::vector<uint8_t> bytes;
    if (call.mode().rfind("raw:", 0) == 0) {
      bytes = FromHex(call.mode().substr(4));
    } else if (DeviceSeals* found = seals.Find(device); found && call.mode() != "zero") {
      // Each seal adds its ID and then its name, each in CP936 and ended by NUL, and one more NUL
      // closes the list. Seals A1 "x" and A2 "y" give "A1\0x\0A2\0y\0\0". The "unterminated" mode
      // strips every trailing NUL.
      for (const StoredSeal& seal : found->seals) {
        for (const std::string& text : {platform::Utf8ToGbk(seal.id), platform::Utf8ToGbk(seal.name)}) {
          bytes.insert(bytes.end(), text.begin(), text.end());
          bytes.push_back(0);
        }
      }
      if (!bytes.empty()) bytes.push_back(0);
      if (call.mode() == "unterminated") {
        while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
      }
    }
    // An unknown device, a device without seals, the "zero" mode or an empty raw list all end
    // here, with length 0 and SES_NOT_FOUND. With a null listLength, WriteBytes fails instead.
    if (bytes.empty() && listLength) {
      call.Arg("len", *listLength);
      *listLength = 0;
      return SES_NOT_FOUND;
    }
    return WriteBytes(call, bytes, reinterpret_cast<unsigned char*>(list), listLength);
  });
}

SES_API int SES_GetSeal(const char* sealName, int nameLength, unsigned char* seal, int* sealLength) {
  Call call("SES_GetSeal");
  // The name is taken by its given length, not up to a NUL. It is compared as bytes with each
  // stored name converted to CP936.
  const std::string name = sealName && nameLength > 0 ? std::string(sealName, static_cast<size_t>(nameLength)) : "";
  call.Arg("name", platform::GbkToUtf8(name)).Arg("namelen", nameLength);
  return call.Run([&] {
    Seals seals;
    if (!ReadSeals(DefaultHome(), seals)) return SES_FAIL;
    // Devices are not told apart here: the first seal of that name in file order, on any device,
    // is returned. IDs play no part.
    for (const DeviceSeals& device : seals.devices) {
      for (const StoredSeal& stored : device.seals) {
        if (platform::Utf8ToGbk(stored.name) != name) continue;
        return WriteBytes(call, call.mode() == "empty" ? std::vector<uint8_t>() : stored.der, seal, sealLength);
      }
    }
    return SES_NOT_FOUND;
  });
}

SES_API int SES_GetSealImage(const unsigned char* seal, int sealLength, int flag, unsigned char* image,
                             int* imageLength, int* width, int* height) {
  Call call("SES_GetSealImage");
  // The flag is only logged and changes nothing below.
  call.Arg("seallen", sealLength).Arg("flag", flag);
  return call.Run([&] {
    gm::Asn1Ptr<SESeal> parsed = ReadSeal(seal, sealLength);
    if (!parsed) return SES_BAD_SEAL;
    const SES_ESPictrueInfo* picture = parsed->esealInfo->picture;
    std::span<const uint8_t> data = seals::StringBytes(picture->data);
    std::vector<uint8_t> bytes(data.begin(), data.end());
    if (call.mode() == "empty") bytes.clear();
    // Width and height are written before the image, so a size query or a too-small buffer also
    // returns them. The modes "width0" and "height0" give 0 instead.
    if (width) *width = call.mode() == "width0" ? 0 : static_cast<int>(ASN1_INTEGER_get(picture->width));
    if (height) *height = call.mode() == "height0" ? 0 : static_cast<int>(ASN1_INTEGER_get(picture->height));
    return WriteBytes(call, bytes, image, imageLength);
  });
}

SES_API int SES_GetSealInfo(const unsigned char* seal, int sealLength, char* text1, int* length1, char* text2,
                            int* length2, char* text3, int* length3, char* text4, int* length4, char* text5,
                            int* length5, char* text6, int* length6, char* text7, int* length7, char* text8,
                            int* length8, char* text9, int* length9, char* text10, int* length10, char* text11,
                            int* length11) {
  Call call("SES_GetSealInfo");
  call.Arg("seallen", sealLength);
  return call.Run([&] {
    gm::Asn1Ptr<SESeal> parsed = ReadSeal(seal, sealLength);
    if (!parsed) return SES_BAD_SEAL;
    const SES_SealInfo* info = parsed->esealInfo;
    const SES_ESPropertyInfo* property = info->property;
    std::span<const uint8_t> cert = seals::StringBytes(property->certList);
    // The eleven texts, in order: header ID, version and Vid, property type, esID, name, validity
    // start and end, creation date, certificate list in Base64, and picture type. Only the name is
    // converted from UTF-8 to CP936. The dates are in local time, or empty when unreadable.
    WriteText(Text(info->header->ID), text1, length1);
    WriteText(std::to_string(ASN1_INTEGER_get(info->header->version)), text2, length2);
    WriteText(Text(info->header->Vid), text3, length3);
    WriteText(std::to_string(ASN1_INTEGER_get(property->type)), text4, length4);
    WriteText(Text(info->esID), text5, length5);
    WriteText(platform::Utf8ToGbk(Text(property->name)), text6, length6);
    WriteText(DateText(property->validStart), text7, length7);
    WriteText(DateText(property->validEnd), text8, length8);
    WriteText(DateText(property->createDate), text9, length9);
    WriteText(base64::Encode(cert.data(), cert.size()), text10, length10);
    WriteText(Text(info->picture->type), text11, length11);
    return SES_OK;
  });
}

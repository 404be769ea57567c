/*
 * Holds a device library loaded at run time with one typed function pointer for each entry point
 * the tests call, so tests can drive the library directly. The constructor sets SOFTKEY_HOME
 * before loading, so the variable is already set when the library loads. It then binds each
 * pointer by its exported name and throws when the library cannot be loaded.
 */
#pragma once
// Test helper: a device library's functions, bound raw by name.
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/dynlib/dynamic_library.h"
#include "signing/skf/skf_api.h"

namespace sm2test {

struct SkfFunctions {
  // Owns the loaded library; every pointer below points into it, so they stay usable only while
  // this member holds it.
  std::unique_ptr<platform::DynamicLibrary> library;
// Declares a field named after the function, typed as the matching PFN_SKF_ pointer and null until
// bound.
#define SKF_FUNCTION(name) skfapi::PFN_SKF_##name name = nullptr
  SKF_FUNCTION(EnumDev);
  SKF_FUNCTION(ConnectDev);
  SKF_FUNCTION(DisConnectDev);
  SKF_FUNCTION(EnumApplication);
  SKF_FUNCTION(OpenApplication);
  SKF_FUNCTION(CloseApplication);
  SKF_FUNCTION(VerifyPIN);
  SKF_FUNCTION(ChangePIN);
  SKF_FUNCTION(EnumContainer);
  SKF_FUNCTION(OpenContainer);
  SKF_FUNCTION(CloseContainer);
  SKF_FUNCTION(ExportCertificate);
  SKF_FUNCTION(ExportPublicKey);
  SKF_FUNCTION(ECCSignData);
  SKF_FUNCTION(GenRSAKeyPair);
  SKF_FUNCTION(ImportCertificate);
  SKF_FUNCTION(RSASignData);
  SKF_FUNCTION(CreateFile);
  SKF_FUNCTION(DeleteFile);
  SKF_FUNCTION(EnumFiles);
  SKF_FUNCTION(GetFileInfo);
  SKF_FUNCTION(ReadFile);
  SKF_FUNCTION(WriteFile);
#undef SKF_FUNCTION
  // These two are bound to SoftKey_ exports rather than SKF_ ones, unlike the fields above.
  skfapi::PFN_Sm2Decrypt4 Decrypt4 = nullptr;
  skfapi::PFN_Sm2Decrypt5 Decrypt5 = nullptr;

  // Loads the library with SOFTKEY_HOME = home, so that it serves those keys.
  SkfFunctions(const std::string& path, const std::string& home) {
    ::setenv("SOFTKEY_HOME", home.c_str(), 1);
    library = platform::DynamicLibrary::Load(path);
    if (!library) throw std::runtime_error("cannot load " + path);
// Pastes the prefix onto the name: SKF_BIND(EnumDev) looks up "SKF_EnumDev" and casts it to
// PFN_SKF_EnumDev.
#define SKF_BIND(name) name = reinterpret_cast<skfapi::PFN_SKF_##name>(library->Symbol("SKF_" #name))
    SKF_BIND(EnumDev);
    SKF_BIND(ConnectDev);
    SKF_BIND(DisConnectDev);
    SKF_BIND(EnumApplication);
    SKF_BIND(OpenApplication);
    SKF_BIND(CloseApplication);
    SKF_BIND(VerifyPIN);
    SKF_BIND(ChangePIN);
    SKF_BIND(EnumContainer);
    SKF_BIND(OpenContainer);
    SKF_BIND(CloseContainer);
    SKF_BIND(ExportCertificate);
    SKF_BIND(ExportPublicKey);
    SKF_BIND(ECCSignData);
    SKF_BIND(GenRSAKeyPair);
    SKF_BIND(ImportCertificate);
    SKF_BIND(RSASignData);
    SKF_BIND(CreateFile);
    SKF_BIND(DeleteFile);
    SKF_BIND(EnumFiles);
    SKF_BIND(GetFileInfo);
    SKF_BIND(ReadFile);
    SKF_BIND(WriteFile);
#undef SKF_BIND
    Decrypt4 = reinterpret_cast<skfapi::PFN_Sm2Decrypt4>(library->Symbol("SoftKey_ECCDecrypt"));
    Decrypt5 = reinterpret_cast<skfapi::PFN_Sm2Decrypt5>(library->Symbol("SoftKey_ECCDecryptEx"));
  }
};

}  // namespace sm2test

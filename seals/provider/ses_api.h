#pragma once
// The seal provider interface: the five functions that a seal provider library exports under these
// names, with C linkage and the platform's one calling convention (SES_API). Both Sablin, which
// binds them by name, and our own provider build against this header.
//
// Lengths: an input length is passed by value; an output length by address. Texts and lists are in
// CP936.
//
// The two-call protocol of SES_GetSealList, SES_GetSeal and SES_GetSealImage: called with no buffer
// (null) and *length 0, the provider sets *length to the size it needs and returns SES_OK; called
// again with a buffer of *length bytes, it fills the buffer and sets *length to the bytes written.
// A buffer that is too small gives SES_BUFFER_TOO_SMALL with *length set to the size needed.
//
// SES_GetProviderInfo and SES_GetSealInfo take one call: each text buffer comes zero-filled with
// its *length preset to its size; the provider writes a NUL-terminated text cut to fit and sets
// *length to its bytes, the NUL not counted. A null buffer (with *length 0) asks for nothing.
#include <cstdint>

#define SES_API extern "C" __attribute__((visibility("default")))

namespace sesapi {

inline constexpr int SES_OK = 0;
inline constexpr int SES_FAIL = 1;
inline constexpr int SES_BUFFER_TOO_SMALL = 2;
inline constexpr int SES_NOT_FOUND = 3;  // no such device or seal
inline constexpr int SES_BAD_SEAL = 4;   // the seal bytes are not a seal

// Provider texts: 1 product name, 2 maker, 3 version, 4 not used. The chooser shows text 1
// followed by text 3.
using PFN_SES_GetProviderInfo = int (*)(char* text1, int* length1, char* text2, int* length2, char* text3, int* length3,
                                        char* text4, int* length4);

// The seals of a key device (its SKF device name): NUL-terminated strings one after another, ended
// by an empty string, in pairs: a seal's ID, then its name.
using PFN_SES_GetSealList = int (*)(const char* deviceName, char* list, int* listLength);

// A seal by its name, exactly as the list gives it (`nameLength` bytes, no NUL needed): its DER
// SESeal.
using PFN_SES_GetSeal = int (*)(const char* sealName, int nameLength, unsigned char* seal, int* sealLength);

// The picture of a seal: an image file (PNG), and the picture's width and height as the seal
// states them. `flag` is 0.
using PFN_SES_GetSealImage = int (*)(const unsigned char* seal, int sealLength, int flag, unsigned char* image,
                                     int* imageLength, int* width, int* height);

// Eleven texts about a seal: 1 header ID, 2 header version, 3 vendor ID, 4 seal type, 5 seal ID,
// 6 seal name, 7 validity start, 8 validity end, 9 creation date (the dates as local time,
// "YYYY-MM-DD HH:MM:SS"), 10 the holder's certificate in Base64, 11 picture type.
using PFN_SES_GetSealInfo = int (*)(const unsigned char* seal, int sealLength, char* text1, int* length1, char* text2,
                                    int* length2, char* text3, int* length3, char* text4, int* length4, char* text5,
                                    int* length5, char* text6, int* length6, char* text7, int* length7, char* text8,
                                    int* length8, char* text9, int* length9, char* text10, int* length10, char* text11,
                                    int* length11);

// The buffer sizes the chooser passes.
inline constexpr int kProviderTextSize = 128;
inline constexpr int kSealInfoSizes[11] = {16, 16, 16, 16, 16, 4096, 32, 32, 32, 4096, 32};

}  // namespace sesapi

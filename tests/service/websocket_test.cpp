// The upgrade, the frame codec and the per-connection protocol, driven byte by byte.
#include <gtest/gtest.h>

#include "service/frame_codec.h"
#include "service/handshake.h"
#include "service/ws_connection.h"
#include "tests/service/client_frames.h"

using namespace service;
using namespace servicetest;

namespace {

constexpr std::string_view kKey = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

std::string Head(std::string_view requestLine, std::string_view headers) {
  return std::string(requestLine) + "\r\n" + std::string(headers) + "\r\n";
}

const std::string kStandardHeaders = "Host: 127.0.0.1:26748\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                                     std::string(kKey) + "Sec-WebSocket-Version: 13\r\n";

}  // namespace

// AcceptKey is derived from the client's key alone. SwitchingProtocolsResponse of that value must
// equal kSwitchingProtocols, the exact reply the WsConnection tests below expect after an upgrade.
TEST(Handshake, AcceptKeyOfTheRfcSample) {
  EXPECT_EQ(AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(SwitchingProtocolsResponse(AcceptKey("dGhlIHNhbXBsZSBub25jZQ==")), kSwitchingProtocols);
}

// Each case shows a rule of the head parser. Header names match in any case, blanks around values
// are optional and trailing blanks are dropped. Connection is read as a token list, so
// "keep-alive, Upgrade" passes. Only GET with HTTP/1.1 is taken, and Host and the key must each
// appear exactly once. The key must be 24 characters that decode to 16 bytes; 24 characters that
// decode to 18 bytes fail. A version other than 13 gets its own WrongVersion result, not
// Malformed.
TEST(Handshake, ParsesAndChecksTheRequestHead) {
  struct Case {
    const char* name;
    std::string head;
    HandshakeError expected;
  } cases[] = {
      {"browser request", Head("GET / HTTP/1.1", kStandardHeaders), HandshakeError::None},
      {"any path", Head("GET /ws?x=1 HTTP/1.1", kStandardHeaders), HandshakeError::None},
      {"lower-case names, no blank, two blanks",
       Head("GET / HTTP/1.1",
            "host:127.0.0.1\r\nupgrade:  WebSocket\r\nconnection: keep-alive, Upgrade\r\n"
            "sec-websocket-key:dGhlIHNhbXBsZSBub25jZQ==  \r\nsec-websocket-version: 13\r\n"),
       HandshakeError::None},
      {"key at the start, no request line", std::string(kKey) + kStandardHeaders + "\r\n", HandshakeError::Malformed},
      {"POST", Head("POST / HTTP/1.1", kStandardHeaders), HandshakeError::Malformed},
      {"HTTP/1.0", Head("GET / HTTP/1.0", kStandardHeaders), HandshakeError::Malformed},
      {"no key",
       Head("GET / HTTP/1.1",
            "Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"),
       HandshakeError::Malformed},
      {"key of 23",
       Head("GET / HTTP/1.1",
            "Host: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=\r\nSec-WebSocket-Version: 13\r\n"),
       HandshakeError::Malformed},
      {"key of 25",
       Head("GET / HTTP/1.1",
            "Host: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ===\r\nSec-WebSocket-Version: 13\r\n"),
       HandshakeError::Malformed},
      {"key of 18 bytes",
       Head("GET / HTTP/1.1",
            "Host: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAAAA\r\nSec-WebSocket-Version: 13\r\n"),
       HandshakeError::Malformed},
      {"two keys", Head("GET / HTTP/1.1", kStandardHeaders + std::string(kKey)), HandshakeError::Malformed},
      {"two hosts", Head("GET / HTTP/1.1", kStandardHeaders + "Host: localhost\r\n"), HandshakeError::Malformed},
      {"no host",
       Head("GET / HTTP/1.1",
            "Upgrade: websocket\r\nConnection: Upgrade\r\n" + std::string(kKey) + "Sec-WebSocket-Version: 13\r\n"),
       HandshakeError::Malformed},
      {"no upgrade",
       Head("GET / HTTP/1.1",
            "Host: a\r\nConnection: Upgrade\r\n" + std::string(kKey) + "Sec-WebSocket-Version: 13\r\n"),
       HandshakeError::Malformed},
      {"upgrade to another protocol",
       Head("GET / HTTP/1.1",
            "Host: a\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n" + std::string(kKey) + "Sec-WebSocket-Version: 13\r\n"),
       HandshakeError::Malformed},
      {"no version",
       Head("GET / HTTP/1.1", "Host: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + std::string(kKey)),
       HandshakeError::Malformed},
      {"version 8",
       Head("GET / HTTP/1.1", "Host: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + std::string(kKey) +
                                  "Sec-WebSocket-Version: 8\r\n"),
       HandshakeError::WrongVersion},
      {"folded line", Head("GET / HTTP/1.1", kStandardHeaders + " folded\r\n"), HandshakeError::Malformed},
      {"blank before colon", Head("GET / HTTP/1.1", kStandardHeaders + "X-A : b\r\n"), HandshakeError::Malformed},
      {"line without colon", Head("GET / HTTP/1.1", kStandardHeaders + "junk\r\n"), HandshakeError::Malformed},
      {"control character", Head("GET / HTTP/1.1", kStandardHeaders + "X-A: b\x01\r\n"), HandshakeError::Malformed},
      {"bare LF lines", "GET / HTTP/1.1\nHost: a\n\r\n\r\n", HandshakeError::Malformed},
  };
  // A fresh HandshakeRequest for each case, so no field parsed by one case can make the next one
  // pass.
  for (const Case& c : cases) {
    HandshakeRequest request;
    EXPECT_EQ(ParseHandshake(c.head, request), c.expected) << c.name;
  }
}

// The second parse reuses the same request object. origin must come back empty, so a parse without
// an Origin header has to clear the origin left by the one before.
TEST(Handshake, KeepsHostOriginAndKey) {
  HandshakeRequest request;
  ASSERT_EQ(ParseHandshake(Head("GET /x HTTP/1.1", kStandardHeaders + "Origin: http://127.0.0.1:8000\r\n"), request),
            HandshakeError::None);
  EXPECT_EQ(request.target, "/x");
  EXPECT_EQ(request.host, "127.0.0.1:26748");
  EXPECT_EQ(request.origin, "http://127.0.0.1:8000");
  EXPECT_EQ(request.key, "dGhlIHNhbXBsZSBub25jZQ==");
  ASSERT_EQ(ParseHandshake(Head("GET / HTTP/1.1", kStandardHeaders), request), HandshakeError::None);
  EXPECT_FALSE(request.origin.has_value());
}

// Length forms: up to 125 fits the 7-bit field, giving a 2-byte header. 126 to 65535 takes a
// 16-bit extension, giving a 4-byte header. Anything larger takes a 64-bit extension, giving a
// 10-byte header. Server frames carry no mask key, and every frame must use the shortest form. For
// example, 126 is encoded with 4 header bytes, not 2.
TEST(FrameCodec, EncodesTheShortestLength) {
  struct Case {
    size_t length;
    size_t header;
  } cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}, {1048576, 10}};
  for (const Case& c : cases) {
    std::string frame = EncodeFrame(kText, std::string(c.length, 'x'));
    ASSERT_EQ(frame.size(), c.header + c.length) << c.length;
    EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x81);
    EXPECT_EQ(frame, ServerFrame(kText, std::string(c.length, 'x'))) << c.length;
    // In the 64-bit form, bytes 2 to 5 are the high half of the length. For 1048576 that half is
    // zero.
    if (c.header == 10) {
      EXPECT_EQ(frame.substr(2, 4), std::string(4, '\0'));
    }
  }
  // 0x81 is FIN plus the text opcode, and an empty payload still makes a two-byte frame. A close
  // frame carries its status as two big-endian bytes, so 1000 becomes 0x03 0xE8 with a length of
  // 2.
  EXPECT_EQ(EncodeFrame(kText, ""), std::string("\x81\x00", 2));
  EXPECT_EQ(EncodeClose(1000), std::string("\x88\x02\x03\xE8", 4));
}

// Besides the shortest forms, the cases also send 5 in the 16-bit form and 3 in the 64-bit form,
// and the decoder must accept these longer-than-needed lengths. Mask keys 0 and all ones cover
// both extremes of unmasking.
TEST(FrameCodec, DecodesEveryLengthForm) {
  struct Case {
    size_t length;
    int lengthBytes;
    uint32_t key;
  } cases[] = {{0, 0, 1}, {5, 0, 0}, {125, 0, 0xFFFFFFFF}, {126, 2, 7}, {5, 2, 7}, {65536, 8, 9}, {3, 8, 9}};
  for (const Case& c : cases) {
    std::string payload(c.length, '\0');
    // A payload that changes byte by byte (i * 7), so a mask applied at the wrong offset shows up
    // as a mismatch.
    for (size_t i = 0; i < c.length; ++i) payload[i] = static_cast<char>(i * 7);
    std::string wire = Masked(0x81, payload, c.key, c.lengthBytes);
    ClientFrame frame;
    size_t consumed = 0;
    // The "next" bytes after the frame check that consumed stops exactly at the frame's end and
    // leaves the rest for the following frame.
    ASSERT_EQ(DecodeFrame(wire + "next", kMaxMessageBytes, frame, consumed), DecodeResult::Frame) << c.length;
    EXPECT_EQ(consumed, wire.size());
    EXPECT_EQ(frame.payload, payload);
    EXPECT_TRUE(frame.fin);
    EXPECT_EQ(frame.opcode, kText);
    // Every prefix is incomplete.
    for (size_t cut = 0; cut < wire.size(); cut += 1 + cut / 8)
      EXPECT_EQ(DecodeFrame(wire.substr(0, cut), kMaxMessageBytes, frame, consumed), DecodeResult::NeedMore) << cut;
  }
}

// huge is FIN, text, the mask bit and 127, so an 8-byte length must follow. Such lengths are
// judged TooLarge from the header alone, before any payload arrives. The other cases cover RSV
// bits with no extension, reserved opcodes 3 and 0xB, a ping without FIN, and a ping over 125
// bytes; all are protocol errors.
TEST(FrameCodec, RefusesWhatRfc6455Forbids) {
  std::string huge = std::string("\x81\xFF", 2);
  struct Case {
    const char* name;
    std::string wire;
    DecodeResult expected;
  } cases[] = {
      {"not masked", Masked(0x81, "abc", 0, 0, false), DecodeResult::ProtocolError},
      {"RSV1", Masked(0xC1, "abc"), DecodeResult::ProtocolError},
      {"RSV3", Masked(0x91, "abc"), DecodeResult::ProtocolError},
      {"opcode 3", Masked(0x83, "abc"), DecodeResult::ProtocolError},
      {"opcode 0xB", Masked(0x8B, "abc"), DecodeResult::ProtocolError},
      {"fragmented ping", Masked(0x09, "abc"), DecodeResult::ProtocolError},
      {"ping of 126", Masked(0x89, std::string(126, 'p')), DecodeResult::ProtocolError},
      {"64-bit length of 2^32", huge + std::string("\x00\x00\x00\x01\x00\x00\x00\x00", 8), DecodeResult::TooLarge},
      {"64-bit length with its top bit", huge + std::string("\x80\x00\x00\x00\x00\x00\x00\x05", 8),
       DecodeResult::TooLarge},
      {"one byte over the limit", std::string("\x81\xFF\x00\x00\x00\x00\x00\x10\x00\x01", 10), DecodeResult::TooLarge},
  };
  for (const Case& c : cases) {
    ClientFrame frame;
    size_t consumed = 0;
    EXPECT_EQ(DecodeFrame(c.wire, kMaxMessageBytes, frame, consumed), c.expected) << c.name;
  }
  // The limit itself is allowed; a control frame is not held to what a message may still take.
  ClientFrame frame;
  size_t consumed = 0;
  EXPECT_EQ(DecodeFrame(Masked(0x81, std::string(kMaxMessageBytes, 'a')), kMaxMessageBytes, frame, consumed),
            DecodeResult::Frame);
  EXPECT_EQ(DecodeFrame(Masked(0x89, "ping"), 0, frame, consumed), DecodeResult::Frame);
}

// ---------------------------------------------------------------------------------------------

namespace {

// A connection whose peer check returns 0, which accepts every upgrade. A nonzero result is sent
// back as the refusal status, as RefusesBadUpgrades shows with 403.
WsConnection Accepting() {
  return WsConnection([](const HandshakeRequest&) { return 0; });
}

const std::string kRequest = R"({"FuncCode":5,"param0":16})";

}  // namespace

// One Feed carrying both the head and a frame must produce the 101 reply and also leave the
// request ready. Nothing more is written until Reply is called.
TEST(WsConnection, HandshakeAndRequestInOneRead) {
  WsConnection c = Accepting();
  c.Feed(UpgradeRequest() + TextFrame(kRequest));
  EXPECT_EQ(c.output(), kSwitchingProtocols);
  ASSERT_EQ(c.phase(), WsConnection::Phase::Ready);
  EXPECT_EQ(c.request(), kRequest);
}

// Split the same bytes at every point. The connection must never be Ready before the last byte has
// come, and after it the result must be the same as from one whole read.
TEST(WsConnection, ReassemblesAtEveryByteBoundary) {
  std::string wire = UpgradeRequest() + TextFrame(kRequest);
  for (size_t cut = 1; cut < wire.size(); ++cut) {
    WsConnection c = Accepting();
    c.Feed(std::string_view(wire).substr(0, cut));
    EXPECT_NE(c.phase(), WsConnection::Phase::Ready) << cut;
    c.Feed(std::string_view(wire).substr(cut));
    ASSERT_EQ(c.phase(), WsConnection::Phase::Ready) << cut;
    EXPECT_EQ(c.request(), kRequest);
    EXPECT_EQ(c.output(), kSwitchingProtocols);
  }
  // And one byte at a time.
  WsConnection c = Accepting();
  // Feeding one byte at a time is the extreme case of the same reassembly.
  for (char b : wire) c.Feed(std::string_view(&b, 1));
  EXPECT_EQ(c.request(), kRequest);
}

// A ping inside a fragmented message is answered at once with a pong carrying the same payload.
// The unsolicited pong (0x8A) gets no answer, and the fragments 0x01, 0x00 and 0x80 are joined
// into the one request.
TEST(WsConnection, JoinsFragmentsAndAnswersPingInBetween) {
  WsConnection c = Accepting();
  c.Feed(UpgradeRequest() + Masked(0x01, R"({"FuncCode":)") + Masked(0x89, "hi") + Masked(0x00, "5,") +
         Masked(0x8A, "") + Masked(0x80, R"("param0":16})"));
  ASSERT_EQ(c.phase(), WsConnection::Phase::Ready);
  EXPECT_EQ(c.request(), kRequest);
  EXPECT_EQ(c.output(), std::string(kSwitchingProtocols) + ServerFrame(0xA, "hi"));
}

// Only the first request is served. Reply writes the text frame and then a close with 1000, and
// the phase stays Closing until the peer's close arrives. After that it is Done, and no second
// close is written.
TEST(WsConnection, OneReplyThenCloseEvenForTwoRequests) {
  WsConnection c = Accepting();
  c.Feed(UpgradeRequest() + TextFrame(kRequest) + TextFrame(R"({"FuncCode":7})"));
  ASSERT_EQ(c.phase(), WsConnection::Phase::Ready);
  c.output().clear();
  c.Reply("ABCD");
  EXPECT_EQ(c.output(), ServerFrame(0x1, "ABCD") + ServerClose(1000));
  EXPECT_EQ(c.phase(), WsConnection::Phase::Closing);  // the second request is not answered
  c.Feed(Masked(0x88, "\x03\xE8"));
  EXPECT_EQ(c.phase(), WsConnection::Phase::Done);
  EXPECT_EQ(c.output(), ServerFrame(0x1, "ABCD") + ServerClose(1000));
}

// Even an empty reply is sent as a frame, so the peer always receives one text message.
TEST(WsConnection, EmptyReplyIsATwoByteFrame) {
  WsConnection c = Accepting();
  c.Feed(UpgradeRequest() + TextFrame(R"({"FuncCode":18,"param0":"x"})"));
  c.output().clear();
  c.Reply("");
  EXPECT_EQ(c.output().substr(0, 2), std::string("\x81\x00", 2));
}

// Each case leaves the connection Done with exactly the expected bytes. Framing errors close with
// 1002, and a close frame too short to hold a status counts as one. A length over the limit first
// sends "Not Found" as text, then closes with 1009. Text that is not valid UTF-8 closes with 1007.
TEST(WsConnection, ClosesOnWhatItCannotServe) {
  std::string notFound = ServerFrame(0x1, "Not Found");
  struct Case {
    const char* name;
    std::string wire;  // after the upgrade
    std::string expected;
  } cases[] = {
      {"unmasked frame", Masked(0x81, kRequest, 0, 0, false), ServerClose(1002)},
      {"continuation first", Masked(0x80, kRequest), ServerClose(1002)},
      {"new message inside a message", Masked(0x01, "{") + TextFrame("}"), ServerClose(1002)},
      {"RSV bit", Masked(0xC1, kRequest), ServerClose(1002)},
      {"close first", Masked(0x88, "\x03\xE8"), ServerClose(1000)},
      {"close of one byte", Masked(0x88, "x"), ServerClose(1002)},
      {"length that exceeds the limit", std::string("\x81\xFF\x00\x00\x00\x00\x00\x10\x00\x01", 10),
       notFound + ServerClose(1009)},
      {"64-bit length of 2^32", std::string("\x81\xFF\x00\x00\x00\x01\x00\x00\x00\x00", 10),
       notFound + ServerClose(1009)},
      {"fragments over the limit", Masked(0x01, std::string(kMaxMessageBytes, ' ')) + Masked(0x80, "x"),
       notFound + ServerClose(1009)},
      // A text message must be UTF-8; it is never converted with replacements.
      {"text not UTF-8", TextFrame("{\"FuncCode\":9,\"param1\":\"\xFF\"}"), ServerClose(1007)},
      {"text with a surrogate", TextFrame("\xED\xA0\x80"), ServerClose(1007)},
      {"text cut inside a character", Masked(0x01, "{\"a\":\"\xE4") + Masked(0x80, "x\"}"), ServerClose(1007)},
  };
  for (const Case& c : cases) {
    WsConnection ws = Accepting();
    ws.Feed(UpgradeRequest());
    ws.output().clear();
    // The output was cleared after the upgrade, so only what this case's bytes caused is compared.
    ws.Feed(c.wire);
    EXPECT_EQ(ws.phase(), WsConnection::Phase::Done) << c.name;
    EXPECT_EQ(ws.output(), c.expected) << c.name;
  }
  // A character split between fragments is whole again; a binary message is left to the handler.
  for (const std::string& wire : {Masked(0x01, "\"\xE4\xB8") + Masked(0x80, "\xAD\""), Masked(0x82, "\xFF")}) {
    WsConnection ws = Accepting();
    ws.Feed(UpgradeRequest() + wire);
    EXPECT_EQ(ws.phase(), WsConnection::Phase::Ready);
  }
  // A message of exactly the limit in fragments is whole.
  WsConnection ws = Accepting();
  // Limit minus one plus one byte equals the limit exactly and is accepted. "fragments over the
  // limit" above is one byte more and is refused.
  ws.Feed(UpgradeRequest() + Masked(0x01, std::string(kMaxMessageBytes - 1, ' ')) + Masked(0x80, "x"));
  EXPECT_EQ(ws.phase(), WsConnection::Phase::Ready);
  EXPECT_EQ(ws.request().size(), kMaxMessageBytes);
}

// A close payload is a big-endian status followed by an optional reason. Every valid status, or
// none at all, is answered with 1000 rather than echoed back. Statuses a peer may not send, or
// that are reserved, get 1002. A reason that is not UTF-8 gets 1007.
TEST(WsConnection, AnswersACloseFrameByItsStatus) {
  auto close = [](uint16_t status, std::string_view reason = "") {
    std::string payload{static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
    return Masked(0x88, payload + std::string(reason));
  };
  struct Case {
    std::string wire;
    uint16_t answer;
  } cases[] = {
      {Masked(0x88, ""), 1000},
      {close(1000), 1000},
      {close(1001, "bye"), 1000},
      {close(1003), 1000},
      {close(1007), 1000},
      {close(1011), 1000},
      {close(1014), 1000},
      {close(3000), 1000},
      {close(4999, "中文"), 1000},
      // Codes a peer may not send, or reserved ones.
      {close(0), 1002},
      {close(999), 1002},
      {close(1004), 1002},
      {close(1005), 1002},
      {close(1006), 1002},
      {close(1015), 1002},
      {close(1016), 1002},
      {close(2999), 1002},
      {close(5000), 1002},
      {close(65535), 1002},
      // A reason that is not UTF-8.
      {close(1000, "\xFF"), 1007},
  };
  for (const Case& c : cases) {
    WsConnection ws = Accepting();
    ws.Feed(UpgradeRequest());
    ws.output().clear();
    ws.Feed(c.wire);
    EXPECT_EQ(ws.phase(), WsConnection::Phase::Done) << testing::PrintToString(c.wire);
    EXPECT_EQ(ws.output(), ServerClose(c.answer)) << testing::PrintToString(c.wire);
  }
}

// Every refusal ends Done with only the HTTP refusal, so the frame sent after it is never served.
// A plain HTTP request gets 400 and version 8 gets 426. A head longer than kMaxHandshakeBytes gets
// 400 whether or not its blank line has arrived yet.
TEST(WsConnection, RefusesBadUpgrades) {
  struct Case {
    const char* name;
    std::string wire;
    int checkResult;
    std::string expected;
  } cases[] = {
      {"plain HTTP request", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + TextFrame(kRequest), 0,
       RefusalResponse(400)},
      {"refused peer", UpgradeRequest() + TextFrame(kRequest), 403, RefusalResponse(403)},
      {"version 8",
       "GET / HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
       0, RefusalResponse(426)},
      {"head too long", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHandshakeBytes, 'a'), 0, RefusalResponse(400)},
      {"head too long, with its end", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHandshakeBytes, 'a') + "\r\n\r\n", 0,
       RefusalResponse(400)},
  };
  for (const Case& c : cases) {
    int checks = 0;
    // The comma operator counts the call and then returns the case's result. checks at most 1
    // means the peer check runs once at most, and not at all when the head is refused first.
    WsConnection ws([&](const HandshakeRequest&) { return ++checks, c.checkResult; });
    ws.Feed(c.wire);
    EXPECT_EQ(ws.phase(), WsConnection::Phase::Done) << c.name;
    EXPECT_EQ(ws.output(), c.expected) << c.name;
    EXPECT_LE(checks, 1) << c.name;
  }
  // The 426 refusal names the one version this side speaks.
  EXPECT_NE(RefusalResponse(426).find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
}

// A partial head waits in Handshake and writes nothing. Abandon before the upgrade ends the
// connection silently, since no WebSocket exists yet to close. Abandon after the upgrade sends a
// close with 1001.
TEST(WsConnection, HalfAHandshakeWaitsAndAbandonSaysGoingAway) {
  WsConnection c = Accepting();
  c.Feed("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_EQ(c.phase(), WsConnection::Phase::Handshake);
  EXPECT_TRUE(c.output().empty());
  c.Abandon();
  EXPECT_EQ(c.phase(), WsConnection::Phase::Done);
  EXPECT_TRUE(c.output().empty());  // not upgraded: nothing to say

  WsConnection upgraded = Accepting();
  upgraded.Feed(UpgradeRequest() + Masked(0x01, "{"));
  upgraded.output().clear();
  upgraded.Abandon();
  EXPECT_EQ(upgraded.output(), ServerClose(1001));
}

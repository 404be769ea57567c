#pragma once
// The request handler: one request message in, one call of the signing library, one reply out.
#include <string>
#include <string_view>

#include "signing/sablin.h"

namespace service {

// Ketravo's one certificate record for the whole run, passed to every export that takes one: a
// certificate chosen by one request is used by later requests. Only the service thread uses it.
extern CertInfoRecord ServiceCertRecord;

// The server's callback. Event 2 carries one request message; the reply goes back through the
// CSocketTcpS in `user`. Other events need nothing. Returns 0.
int OnSocketEvent(int event, int error, const char* data, int length, void* user);

// The reply (CP936) to one request message (UTF-8): the row of its FuncCode reads its parameters
// and calls its export; a message that cannot be read, a code without a row or a parameter of
// the wrong type gets "Not Found".
std::string HandleRequest(std::string_view message);

}  // namespace service

#pragma once
// The certificates that scripts/make-test-certs makes at build time, and a fresh copy of their
// stores for each test.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace testsupport {

// The folder of NAME.pem, NAME.der, NAME.key and stores.tsv.
std::filesystem::path CertFixtureFiles();

// The DER of a fixture certificate.
std::vector<uint8_t> FixtureDer(const std::string& name);

// Copies the fixture's stores into `home` and points $KETRAVO_HOME at it.
void UseFixtureStores(const TempDir& home);

}  // namespace testsupport

// Loopback test servers and helpers for the net, http and end-to-end tests.
#pragma once

namespace vextor::test {}  // namespace vextor::test

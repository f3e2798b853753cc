#pragma once

namespace vextor {}  // namespace vextor

#pragma once

namespace zelcor::testkit {

// Whether the CPU backend in use holds F32 weights as product panels at all (its AVX2 and AVX-512
// builds do).
bool backend_holds_panels();

}  // namespace zelcor::testkit

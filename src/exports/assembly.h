// The composition root: the one place that knows every layer and joins
// them. It installs what a lower layer needs from an upper one (the
// built-in rows into the expression layer) and gives the engine the upper
// layers' share of an environment's start and end. Every export that can
// start work in the expression layer (DBINITDLL, DBPARSERALLOCENVDLL) calls
// assemble() first.
#pragma once

#include "engine/lifecycle.h"

namespace vdb::exports {

// Installs the built-in table into the expression layer (idempotent).
void assemble();

// The services DBINITDLL and DBTHEENDDLL hand to the engine.
const EnvironmentServices &environment_services();

}  // namespace vdb::exports

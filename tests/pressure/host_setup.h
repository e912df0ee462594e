// What the pressure host sets up before it takes the address space, as a game server has
// it by then: room for its own small allocations and its stack, so that the host itself
// never needs a piece of a hole, and on Windows the system's socket layer in use.
#pragma once

void SetUpHost();

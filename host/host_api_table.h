// The table of scripting-engine functions handed to the module's SQLoad.
#pragma once

#include "host/engine_api.h"

// HostApiTableSize entries, valid and unchanged for the life of the process. The
// positions the module uses are served by the VM; every other entry is a trap that
// stops the host with HostExitUnsupportedPosition, naming the position.
VmApiEntry* HostApiTable();

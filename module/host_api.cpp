// The host's table of scripting-engine functions, kept from SQLoad on.
#include "module/host_api.h"

HostApiEntry* HostApi = nullptr;

// A core file that reaches up into a feature: the layer check must refuse it.
#include "core/result.h"
#include "whatsapp/client.h"

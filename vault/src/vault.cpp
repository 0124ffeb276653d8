#include "vault/src/vault.h"

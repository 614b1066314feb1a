#pragma once
// The connect's error type lives below the services, so the proxy-chain gate can refuse a connect
// with it without reaching into the tunnel's folder.
#include "exceptions/vpn_connection_exception.h"

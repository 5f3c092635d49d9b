// Entry points of the P2P tunnel library (libP2PTunnelAPIs.so). The manager
// resolves them by name; the stand-in library in tests/standins/p2pstub exports them.
#pragma once

extern "C" {

// status code, tunnel session id, the context given to P2PTunnelAgent_GetStatus
typedef void (*P2PTunnelStatusCallback)(int status, int sessionId, void* context);

typedef int (*P2PTunnelAgentInitializeFn)(unsigned int maxConnections);
typedef int (*P2PTunnelAgentGetStatusFn)(P2PTunnelStatusCallback callback, void* context);
// >= 0: tunnel session id; < 0: refused, *rejectReason says why.
typedef int (*P2PTunnelAgentConnectFn)(const char* uid, void* authData, int authDataLength,
                                       int* rejectReason);
// >= 0: mapping index; < 0: the local port could not be mapped.
typedef int (*P2PTunnelAgentPortMappingFn)(int sessionId, unsigned short localPort,
                                           unsigned short remotePort);
typedef int (*P2PTunnelAgentStopPortMappingFn)(int mappingIndex);
typedef int (*P2PTunnelAgentDisconnectFn)(int sessionId);

}  // extern "C"

namespace orva {

// Status code with which the library reports a lost tunnel session.
constexpr int kP2PStatusSessionLost = -30006;
// Size of the authentication data handed to P2PTunnelAgent_Connect: two halves of 64 bytes.
constexpr int kP2PAuthDataSize = 128;

}  // namespace orva

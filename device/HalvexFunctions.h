// The 38 functions of the device library, listed once. Each line:
//   X(result type, name, (parameter list), (argument names), value on failure)
// The binding, its failing stand-ins and the tests' recording fake expand it.
#pragma once

#include "halvex/halvex.h"

// The name doubles as table member and as the symbol text given to dlsym, so its spelling, as in
// RegisiterCardList, must match the library's export. The looked-up address is cast to the listed
// result and parameter types, so the compiler cannot notice a signature that differs from the
// library's. Parentheses keep each parameter list a single macro argument despite its commas. The
// failure value follows the result type: 0 for HxBool and HxHandle, 1 for HxResult, nothing for
// void; the two int32_t functions name their own, HX_READ_LINE_ERROR and -1. Each line except the
// last must end in a backslash.
#define HALVEX_FUNCTIONS(X)                                                                        \
    X(void, SelectCommStyle, (int32_t style), (style), )                                           \
    X(HxHandle, OpenCommPort, (int32_t port, int32_t baudRate), (port, baudRate), 0)               \
    X(HxHandle, OpenClientSocket, (const char *ipAddress, int32_t tcpPort), (ipAddress, tcpPort),  \
      0)                                                                                           \
    X(void, SetPortTimeOut, (int32_t milliseconds), (milliseconds), )                              \
    X(void, SetCmdVerify, (HxBool on), (on), )                                                     \
    X(HxBool, CallClock, (HxHandle handle, int32_t clockId), (handle, clockId), 0)                 \
    X(HxBool, UnCallClock, (HxHandle handle), (handle), 0)                                         \
    X(void, ClosePortHandle, (HxHandle handle), (handle), )                                        \
    X(void, CloseClientSocket, (HxHandle handle), (handle), )                                      \
    X(HxBool, GetClockModel,                                                                       \
      (HxHandle handle, int32_t * modelCode, char *modelText, uint8_t *modelExtra),                \
      (handle, modelCode, modelText, modelExtra), 0)                                               \
    X(HxBool, ReadClockModeEx,                                                                     \
      (HxHandle handle, uint32_t * workMode, uint32_t * extraMode, uint32_t * systemMode,          \
       uint32_t * ringMode),                                                                       \
      (handle, workMode, extraMode, systemMode, ringMode), 0)                                      \
    X(HxBool, SetClockModeEx,                                                                      \
      (HxHandle handle, int32_t workMode, int32_t extraMode, int32_t systemMode,                    \
       int32_t ringMode),                                                                          \
      (handle, workMode, extraMode, systemMode, ringMode), 0)                                      \
    X(HxBool, ReadClientCode, (HxHandle handle, int32_t * clientCode), (handle, clientCode), 0)    \
    X(HxBool, SetClientCode, (HxHandle handle, int32_t clientCode), (handle, clientCode), 0)       \
    X(HxBool, ReadClockTime, (HxHandle handle, double *oleDateTime), (handle, oleDateTime), 0)     \
    X(HxBool, SetClockTime, (HxHandle handle, double oleDateTime), (handle, oleDateTime), 0)       \
    X(HxBool, GetClockVersion, (HxHandle handle, char *version), (handle, version), 0)             \
    X(HxBool, ReadFixPrice, (HxHandle handle, int32_t * fixPrice), (handle, fixPrice), 0)         \
    X(HxBool, ReadManagerCard, (HxHandle handle, char *card), (handle, card), 0)                   \
    X(HxBool, SetManagerCard, (HxHandle handle, const char *card), (handle, card), 0)             \
    X(HxBool, SetClockParamManagerCard, (HxHandle handle, const char *card), (handle, card), 0)   \
    X(HxBool, SetClockID, (HxHandle handle, int32_t newClockId), (handle, newClockId), 0)         \
    X(HxBool, SetCardLength, (HxHandle handle, int32_t length1, int32_t length2),                 \
      (handle, length1, length2), 0)                                                               \
    X(HxBool, SetLockOpenTimeLen, (HxHandle handle, int32_t length), (handle, length), 0)         \
    X(HxBool, ClockConfig, (HxHandle handle, int32_t item, const char *value, char *answer),      \
      (handle, item, value, answer), 0)                                                            \
    X(HxResult, RealReadClockState, (HxHandle handle, int32_t clockId, char *buffer),             \
      (handle, clockId, buffer), 1)                                                                \
    X(HxResult, RealSetClockState,                                                                 \
      (HxHandle handle, int32_t clockId, int32_t state, const char *lockNumber),                   \
      (handle, clockId, state, lockNumber), 1)                                                     \
    X(HxResult, RegisiterCardList, (HxHandle handle, int32_t type, const char *text),             \
      (handle, type, text), 1)                                                                     \
    X(HxResult, DelRegisiterCardList, (HxHandle handle, int32_t kind, int32_t reserved),          \
      (handle, kind, reserved), 1)                                                                 \
    X(HxResult, ReadRegisiterCardList,                                                             \
      (HxHandle handle, int32_t type, const char *key, char *buffer), (handle, type, key, buffer), \
      1)                                                                                           \
    X(HxResult, SetTimerAndRight, (HxHandle handle, int32_t kind, const char *text),              \
      (handle, kind, text), 1)                                                                     \
    X(HxResult, ReadTimerAndRight, (HxHandle handle, int32_t kind, const char *key, char *buffer), \
      (handle, kind, key, buffer), 1)                                                              \
    X(HxResult, DelTimerAndRight, (HxHandle handle, int32_t kind, const char *key),               \
      (handle, kind, key), 1)                                                                      \
    X(HxBool, ReadClockRecordTotal, (HxHandle handle, int32_t * total), (handle, total), 0)       \
    X(int32_t, ReadAllRecord,                                                                      \
      (HxHandle handle, void *info, HxRecordCallback onRecord, HxFirstBatchCallback onFirstBatch), \
      (handle, info, onRecord, onFirstBatch), HX_READ_LINE_ERROR)                                  \
    X(int32_t, BatchReadRecord, (HxHandle handle, HxBatchRecord * records, int32_t maxRecords),   \
      (handle, records, maxRecords), -1)                                                           \
    X(HxBool, ClearAllReadCard, (HxHandle handle), (handle), 0)                                    \
    X(HxResult, RealReadRecordEx,                                                                  \
      (HxHandle handle, int32_t command, int32_t clockId, char *buffer),                           \
      (handle, command, clockId, buffer), 1)

/*
 * halvex.h - the C interface of the clock device library libhalvex.so.
 *
 * Every terminal operation of clocktool is one call of this library. The
 * program loads it by name at run time (see device/Halvex.h); the library
 * speaks the wire protocol of docs/protocol.md.
 *
 * Conventions
 *  - Handles are 32-bit. 0 and -1 mean "no handle". A serial handle is the
 *    file descriptor of the open port; the program may close it with the
 *    system's close() instead of ClosePortHandle().
 *  - HxBool results: non-zero is true.
 *  - Result codes (HxResult): 0 success, 1 failure, 2 parameter error, any
 *    other value another error (see docs/protocol.md for the full table).
 *  - Texts are zero-terminated single-byte texts in code page 936 (GBK).
 *  - Buffers the library writes have the fixed sizes below; the library never
 *    writes more than that many bytes (terminating zero included) and cuts a
 *    longer text from the terminal at a character boundary.
 *  - SelectCommStyle, SetPortTimeOut and SetCmdVerify take no handle; each is
 *    process-wide and holds until set again. They are safe to call from
 *    several threads.
 */
#ifndef HALVEX_H
#define HALVEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t HxHandle;
typedef int32_t HxBool;
typedef int32_t HxResult;

/* Sizes of the buffers that callers hand to the library. */
enum {
    HX_MODEL_TEXT_SIZE = 16, /* GetClockModel: model text           */
    HX_MODEL_EXTRA_SIZE = 8, /* GetClockModel: model extra bytes    */
    HX_VERSION_SIZE = 40,    /* GetClockVersion                     */
    HX_CARD_SIZE = 30,       /* ReadManagerCard                     */
    HX_REPLY_SIZE = 1024,    /* every other text reply              */
    /* ReadRegisiterCardList, ReadTimerAndRight: a whole table (96 segment
     * lines) is longer than HX_REPLY_SIZE, so these two replies have a buffer
     * of their own, and a reply that fits the wire always fits it whole. */
    HX_LIST_REPLY_SIZE = 8192,
    /* Most bytes of a card or time-segment text or key (zero not counted). */
    HX_LIST_TEXT_MAX = HX_LIST_REPLY_SIZE - 1,
    HX_BATCH_MAX = 50        /* records a BatchReadRecord buffer holds */
};

/* Communication styles of SelectCommStyle. */
enum { HX_STYLE_SERIAL = 0, HX_STYLE_TCP = 1 };

/* Results of ReadAllRecord below zero. */
enum {
    HX_READ_LINE_ERROR = -1,   /* serial/link error                        */
    HX_READ_NO_REPLY = -2,     /* no reply within the time-out             */
    HX_READ_CHECK_ERROR = -3,  /* command XOR check failed                 */
    HX_READ_INCOMPLETE = -4,   /* stopped by the caller or not complete    */
    HX_READ_RESOURCE = -5      /* resources could not be allocated         */
};

#pragma pack(push, 1)

/* One swipe record of a read-all download: 179 bytes, little-endian. Text
 * fields are read up to their first zero byte, or all 20 bytes without one. */
typedef struct HxClockRecord {
    uint8_t checkStatus;   /*   0: non-zero when the record failed its check;
                                   the callback writes 0 (keep going) or 1 (stop) */
    char cardNo[20];       /*   1 */
    char swipeTime[20];    /*  21: yyyymmddhhnnss, seconds may be missing */
    int32_t flag;          /*  41 */
    int32_t amount;        /*  45: tenths; non-zero marks a consumption record */
    int32_t balance;       /*  49: tenths */
    int32_t rechargeCount; /*  53 */
    int32_t recordCount;   /*  57: records in this transfer */
    int32_t recordNo;      /*  61: number of this record within the transfer (1-based) */
    int32_t tradeType;     /*  65: 2 consumption, 4 subsidy */
    uint8_t reserved1[8];  /*  69 */
    int32_t serialNo;      /*  77 */
    uint8_t reserved2[20]; /*  81 */
    char version[20];      /* 101 */
    uint8_t reserved3[10]; /* 121 */
    uint32_t extraValue;   /* 131: shown for records that are not consumption */
    uint8_t reserved4[44]; /* 135 */
} HxClockRecord;

/* One record of a batch download: 66 bytes, little-endian. */
typedef struct HxBatchRecord {
    char cardNo[20];       /*  0 */
    char swipeTime[20];    /* 20 */
    uint8_t reserved1[10]; /* 40 */
    char flag;             /* 50 */
    uint8_t reserved2[7];  /* 51 */
    int32_t rechargeCount; /* 58 */
    uint16_t amount;       /* 62: tenths; non-zero marks a consumption record */
    uint16_t balance;      /* 64: tenths */
} HxBatchRecord;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(HxClockRecord) == 179, "HxClockRecord is 179 bytes");
static_assert(sizeof(HxBatchRecord) == 66, "HxBatchRecord is 66 bytes");
#else
_Static_assert(sizeof(HxClockRecord) == 179, "HxClockRecord is 179 bytes");
_Static_assert(sizeof(HxBatchRecord) == 66, "HxBatchRecord is 66 bytes");
#endif

/* Called once per record on the caller's thread from inside ReadAllRecord.
 * info is ReadAllRecord's second argument, handed back unchanged. Returns 1
 * to go on, 0 to stop. */
typedef int32_t (*HxRecordCallback)(void *info, HxClockRecord *rec);
/* Called once with the library's estimate of the first batch, in ms. */
typedef void (*HxFirstBatchCallback)(intptr_t first, intptr_t milliseconds);

/* --- connection ------------------------------------------------------- */
void SelectCommStyle(int32_t style);
HxHandle OpenCommPort(int32_t port, int32_t baudRate);
HxHandle OpenClientSocket(const char *ipAddress, int32_t tcpPort);
void SetPortTimeOut(int32_t milliseconds);
void SetCmdVerify(HxBool on);
HxBool CallClock(HxHandle handle, int32_t clockId);
HxBool UnCallClock(HxHandle handle);
void ClosePortHandle(HxHandle handle);
void CloseClientSocket(HxHandle handle);

/* --- device data -------------------------------------------------------- */
HxBool GetClockModel(HxHandle handle, int32_t *modelCode,
                     char modelText[HX_MODEL_TEXT_SIZE],
                     uint8_t modelExtra[HX_MODEL_EXTRA_SIZE]);
HxBool ReadClockModeEx(HxHandle handle, uint32_t *workMode, uint32_t *extraMode,
                       uint32_t *systemMode, uint32_t *ringMode);
HxBool SetClockModeEx(HxHandle handle, int32_t workMode, int32_t extraMode,
                      int32_t systemMode, int32_t ringMode);
HxBool ReadClientCode(HxHandle handle, int32_t *clientCode);
HxBool SetClientCode(HxHandle handle, int32_t clientCode);
HxBool ReadClockTime(HxHandle handle, double *oleDateTime);
HxBool SetClockTime(HxHandle handle, double oleDateTime);
HxBool GetClockVersion(HxHandle handle, char version[HX_VERSION_SIZE]);
HxBool ReadFixPrice(HxHandle handle, int32_t *fixPrice);
HxBool ReadManagerCard(HxHandle handle, char card[HX_CARD_SIZE]);
HxBool SetManagerCard(HxHandle handle, const char *card);
HxBool SetClockParamManagerCard(HxHandle handle, const char *card);
HxBool SetClockID(HxHandle handle, int32_t newClockId);

/* --- parameters, lock and live state ----------------------------------- */
HxBool SetCardLength(HxHandle handle, int32_t length1, int32_t length2);
HxBool SetLockOpenTimeLen(HxHandle handle, int32_t length);
/* Read: value NULL, answer a HX_REPLY_SIZE block. Write: value the text,
 * answer NULL. */
HxBool ClockConfig(HxHandle handle, int32_t item, const char *value,
                   char *answer);
HxResult RealReadClockState(HxHandle handle, int32_t clockId,
                            char buffer[HX_REPLY_SIZE]);
HxResult RealSetClockState(HxHandle handle, int32_t clockId, int32_t state,
                           const char *lockNumber);

/* --- cards and time segments ------------------------------------------- */
HxResult RegisiterCardList(HxHandle handle, int32_t type, const char *text);
HxResult DelRegisiterCardList(HxHandle handle, int32_t kind, int32_t reserved);
HxResult ReadRegisiterCardList(HxHandle handle, int32_t type, const char *key,
                               char buffer[HX_LIST_REPLY_SIZE]);
HxResult SetTimerAndRight(HxHandle handle, int32_t kind, const char *text);
HxResult ReadTimerAndRight(HxHandle handle, int32_t kind, const char *key,
                           char buffer[HX_LIST_REPLY_SIZE]);
HxResult DelTimerAndRight(HxHandle handle, int32_t kind, const char *key);

/* --- records ------------------------------------------------------------ */
HxBool ReadClockRecordTotal(HxHandle handle, int32_t *total);
int32_t ReadAllRecord(HxHandle handle, void *info, HxRecordCallback onRecord,
                      HxFirstBatchCallback onFirstBatch);
int32_t BatchReadRecord(HxHandle handle, HxBatchRecord *records,
                        int32_t maxRecords);
HxBool ClearAllReadCard(HxHandle handle);
HxResult RealReadRecordEx(HxHandle handle, int32_t command, int32_t clockId,
                          char buffer[HX_REPLY_SIZE]);

#ifdef __cplusplus
}
#endif

#endif /* HALVEX_H */

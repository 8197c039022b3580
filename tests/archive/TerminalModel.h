// A terminal as the archive tests need it: records numbered from the front,
// new swipes at the end, clears and drops from the front, and each record in
// the two layouts the library hands over (read-all and batch), filled as the
// library fills them.
#pragma once

#include "archive/ArchivedRecord.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace archivetest {

// One record as the terminal keeps it.
struct WireRecord {
    std::string card;
    std::string time; // yyyymmddhhnnss
    int32_t flag = 0;
    int32_t tradeType = 0;
    int32_t amount = 0;
    int32_t balance = 0;
    int32_t rechargeCount = 0;
    int32_t serialNo = 0;
    uint32_t extraValue = 0;
    std::string version;
    int uid = 0; // the test's own name of the record; twins have their own
};

inline void putText(char (&field)[20], const std::string &text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

inline TClockRecord readAllLayout(const WireRecord &w)
{
    TClockRecord r{};
    putText(r.cardNo, w.card);
    putText(r.swipeTime, w.time);
    r.flag = w.flag;
    r.amount = w.amount;
    r.balance = w.balance;
    r.rechargeCount = w.rechargeCount;
    r.tradeType = w.tradeType;
    r.serialNo = w.serialNo;
    putText(r.version, w.version);
    r.extraValue = w.extraValue;
    return r;
}

// The batch layout shows the flag as one character and the amounts in 16 bits.
inline TBatchRecord batchLayout(const WireRecord &w)
{
    TBatchRecord r{};
    putText(r.cardNo, w.card);
    putText(r.swipeTime, w.time);
    r.flag = w.flag <= 9 ? static_cast<char>('0' + w.flag) : '*';
    r.rechargeCount = w.rechargeCount;
    r.amount = static_cast<uint16_t>(std::clamp(w.amount, 0, 65535));
    r.balance = static_cast<uint16_t>(std::clamp(w.balance, 0, 65535));
    return r;
}

class TerminalModel {
public:
    // A new distinct swipe: card and second from a running number.
    void swipe(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            const unsigned n = m_next++;
            WireRecord w;
            w.card = "C" + std::to_string(n % 97);
            char time[32];
            std::snprintf(time, sizeof time, "2024%02d%02d%02d%02d%02d", 1 + n / (28 * 86400) % 12,
                          1 + n / 86400 % 28, n / 3600 % 24, n / 60 % 60, n % 60);
            w.time = time;
            w.flag = n % 13;
            w.amount = n % 5 == 0 ? 125 : 0;
            w.balance = n % 5 == 0 ? 3000 : 0;
            w.serialNo = n;
            w.version = "V1";
            append(w);
        }
    }
    // The same record again: same card, same second, every field alike.
    void twin() { append(m_records.back()); }
    // A full store drops its oldest records for new swipes.
    void dropOldest(std::size_t count)
    {
        for (std::size_t i = 0; i < count && !m_records.empty(); ++i) {
            if (!m_handedOver.front())
                m_lost.push_back(m_records.front().uid);
            m_records.pop_front();
            m_handedOver.pop_front();
        }
    }
    void clear(std::size_t count) { dropOldest(count); }

    // The records from the front, in the layout asked for; they count as
    // handed over.
    std::vector<Archive::ArchivedRecord> download(bool batch, int32_t clockId = 1)
    {
        std::vector<Archive::ArchivedRecord> records;
        for (std::size_t i = 0; i < m_records.size(); ++i) {
            m_handedOver[i] = true;
            records.push_back(
                batch ? Archive::ArchivedRecord::fromBatchRecord(clockId, batchLayout(m_records[i]))
                      : Archive::ArchivedRecord::fromClockRecord(clockId, readAllLayout(m_records[i])));
        }
        return records;
    }

    std::size_t size() const { return m_records.size(); }
    // What the archive must hold, each once, after a download of everything
    // the terminal holds: every swipe, oldest first, but those a full store
    // dropped before any download handed them over.
    std::vector<WireRecord> expectedInArchive() const
    {
        std::vector<WireRecord> records;
        for (const WireRecord &w : m_ever) {
            if (std::find(m_lost.begin(), m_lost.end(), w.uid) == m_lost.end())
                records.push_back(w);
        }
        return records;
    }

private:
    void append(WireRecord w)
    {
        w.uid = static_cast<int>(m_ever.size());
        m_records.push_back(w);
        m_handedOver.push_back(false);
        m_ever.push_back(w);
    }

    std::deque<WireRecord> m_records;
    std::deque<bool> m_handedOver;
    std::vector<WireRecord> m_ever;
    std::vector<int> m_lost;
    unsigned m_next = 0;
};

} // namespace archivetest

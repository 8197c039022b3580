// One lane of a webhook's delivery: a thread of its own with a sender, and so
// a connection of its own, that posts the requests its owner hands over one
// at a time and keeps each answer until the owner takes it.
#pragma once

#include "clockd/WebhookSender.h"

#include <QByteArray>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace Clockd {

// Threads: post(), takeAnswer() and waitAnswer() on the owner's thread;
// answered is called on the poster's, once each answer is there (the
// owner's wake-up), never while a lock of the poster's is held.
class WebhookPoster {
public:
    // settings outlive the poster.
    WebhookPoster(const WebhookSettings &settings, std::function<void()> answered);
    ~WebhookPoster(); // once the post in hand has its answer or its time-out
    WebhookPoster(const WebhookPoster &) = delete;
    WebhookPoster &operator=(const WebhookPoster &) = delete;

    // Hands a request over, as WebhookSender::post takes it: only when the
    // last one's answer has been taken.
    void post(QByteArray kind, QByteArray firstKey, QByteArray body);
    // The answer of the request handed over, once it is there.
    std::optional<WebhookAnswer> takeAnswer();
    // Waits for it (within the post's time-out).
    WebhookAnswer waitAnswer();

private:
    struct Request {
        QByteArray kind;
        QByteArray firstKey;
        QByteArray body;
    };

    void run();

    const WebhookSettings &m_settings;
    const std::function<void()> m_answered;
    WebhookSender m_sender; // the poster's thread's own

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Request> m_request;
    std::optional<WebhookAnswer> m_answer;
    bool m_end = false;
    std::thread m_thread; // last: it starts once the rest is made
};

} // namespace Clockd

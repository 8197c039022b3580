#include "clockd/WebhookPoster.h"

#include <csignal>
#include <pthread.h>

namespace Clockd {

WebhookPoster::WebhookPoster(const WebhookSettings &settings, std::function<void()> answered)
    : m_settings(settings), m_answered(std::move(answered)), m_thread([this] { run(); })
{
}

WebhookPoster::~WebhookPoster()
{
    {
        std::lock_guard lock(m_mutex);
        m_end = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void WebhookPoster::post(QByteArray kind, QByteArray firstKey, QByteArray body)
{
    {
        std::lock_guard lock(m_mutex);
        m_request = Request{std::move(kind), std::move(firstKey), std::move(body)};
    }
    m_changed.notify_all();
}

std::optional<WebhookAnswer> WebhookPoster::takeAnswer()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_answer, std::nullopt);
}

WebhookAnswer WebhookPoster::waitAnswer()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_answer.has_value(); });
    return *std::exchange(m_answer, std::nullopt);
}

void WebhookPoster::run()
{
    // A write to a connection the hook has closed fails rather than ending
    // the program (libcurl's own sends already ask for no signal; TLS's may not).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_request || m_end; });
            // The post in hand is never cut short: its answer decides whether
            // the owner stores the events as delivered.
            if (!m_request)
                return;
            request = std::move(*m_request);
            m_request.reset();
        }
        WebhookAnswer answer = m_sender.post(m_settings, request.kind, request.firstKey, request.body);
        {
            std::lock_guard lock(m_mutex);
            m_answer = std::move(answer);
        }
        m_changed.notify_all();
        if (m_answered)
            m_answered();
    }
}

} // namespace Clockd

// A publisher in a process of its own, for the test of the will: connected to
// the broker on 127.0.0.1:PORT with the will "offline" (retained) on TOPIC,
// it publishes "online" there (retained), says "online acknowledged" on
// standard output once the broker has it, and waits to be killed (two minutes
// at most, should the test be gone).
#include "clockd/MqttPublisher.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT TOPIC\n", argv[0]);
        return 2;
    }
    Clockd::MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = static_cast<quint16>(std::atoi(argv[1]));
    settings.willTopic = argv[2];
    settings.willPayload = "offline";

    Clockd::MqttPublisher publisher;
    int onlineMid = -1; // on the publisher's thread only
    publisher.onConnection([&](bool up, const QString &) {
        if (up)
            publisher.publish(settings.willTopic, "online", 1, true, &onlineMid);
    });
    publisher.onAcknowledged([&](int mid) {
        if (mid == onlineMid) {
            std::printf("online acknowledged\n");
            std::fflush(stdout);
        }
    });
    publisher.setLog(
        [](Clockd::Priority, const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    QString error;
    if (!publisher.start(settings, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
}

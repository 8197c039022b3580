// What a password costs clockd: hashing a new one and checking one at login
// (argon2id at libsodium's interactive costs, as Clockd::Credentials uses
// them), beside the library's moderate costs for comparison; and a token's
// hash, which every API request pays.
#include "clockd/Credentials.h"

#include <benchmark/benchmark.h>

#include <sodium.h>

#include <array>

namespace {

const QByteArray kPassword = QByteArrayLiteral("correct horse battery staple");

void hashPassword(benchmark::State &state)
{
    QString error;
    for (auto _ : state)
        benchmark::DoNotOptimize(Clockd::Credentials::hashPassword(kPassword, &error));
}
BENCHMARK(hashPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

void verifyPassword(benchmark::State &state)
{
    QString error;
    const QString hash = Clockd::Credentials::hashPassword(kPassword, &error).value_or(QString());
    for (auto _ : state)
        benchmark::DoNotOptimize(Clockd::Credentials::verifyPassword(hash, kPassword));
}
BENCHMARK(verifyPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library's moderate costs (256 MiB, 3 passes), which were not chosen.
void hashPasswordModerate(benchmark::State &state)
{
    std::array<char, crypto_pwhash_STRBYTES> out{};
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto_pwhash_str_alg(
            out.data(), kPassword.constData(), static_cast<unsigned long long>(kPassword.size()),
            crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE, crypto_pwhash_ALG_ARGON2ID13));
}
BENCHMARK(hashPasswordModerate)->Unit(benchmark::kMillisecond)->UseRealTime();

void tokenHash(benchmark::State &state)
{
    const QString token = Clockd::Credentials::newToken();
    const QByteArray text = token.toLatin1();
    for (auto _ : state)
        benchmark::DoNotOptimize(Clockd::Credentials::tokenHash(text));
}
BENCHMARK(tokenHash)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

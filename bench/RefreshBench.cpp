// Cost of applying one bootstrap answer (decode + convert + merge) against the bare JSON parse
// of the same bytes, measured in the same run. Prints both and their ratio.

#include "model/Selection.h"
#include "protocol/WireFormats.h"

#include <QElapsedTimer>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

wire::BootstrapResponse document(int count)
{
    wire::BootstrapResponse response;
    response.nextClientRefreshSeconds = 300;
    response.installId = u"9F1C3E2A-0000-4000-8000-000000000000"_s;
    response.account.email = u"bench@example.com"_s;
    for (int i = 0; i < count; ++i) {
        const QString id = u"instrument-%1"_s.arg(i, 5, 10, QLatin1Char('0'));
        const Instrument instrument{id, u"SYM%1"_s.arg(i), u"Instrument number %1"_s.arg(i),
                                    u"\u25C6"_s, u"USD"_s, u"equities"_s,
                                    u"A simulated listed company used for measurements"_s,
                                    u"Simulated"_s, i % 3 == 0};
        response.instruments.append(instrument);
        response.selectedInstrumentIds.append(id);
        response.quotes.append({instrument, 100.0 + i * 0.37, 99.0 + i * 0.35,
                                u"2026-12-12T10:00:00Z"_s, u"Simulated market"_s, std::nullopt});
    }
    return response;
}

template <typename F>
double microseconds(F work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1000.0;
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main()
{
    const int count = 2000;
    const QByteArray bytes = wire::encode(document(count));
    // The state as it stands before the answer: the same quotes one refresh earlier.
    const AppPayload previous = wire::toAppPayload(wire::decodeBootstrap(bytes).value());
    const QList<QuoteSnapshot> currentQuotes = previous.snapshots;

    volatile qsizetype sink = 0;
    auto parse = [&] { sink = sink + QJsonDocument::fromJson(bytes).object().size(); };
    auto refresh = [&] {
        auto decoded = wire::decodeBootstrap(bytes);
        const AppPayload payload = wire::toAppPayload(std::move(decoded).value());
        const MergedRefresh merged = mergePayload(currentQuotes, u"instrument-00000"_s, payload);
        sink = sink + merged.quotes.size();
    };
    // Each round measures both back to back, so that load from elsewhere on the machine
    // touches both sides of a ratio alike; the median ratio is reported.
    const int repeats = qEnvironmentVariableIntValue("VANTIX_BENCH_REPEATS") > 0
                            ? qEnvironmentVariableIntValue("VANTIX_BENCH_REPEATS")
                            : 41;
    std::vector<double> parses, refreshes, ratios;
    for (int r = 0; r < repeats; ++r) {
        const double p = microseconds(parse);
        const double f = microseconds(refresh);
        parses.push_back(p);
        refreshes.push_back(f);
        ratios.push_back(f / p);
    }
    std::printf("bootstrap document: %d instruments, %d quotes, %lld bytes\n", count, count,
                static_cast<long long>(bytes.size()));
    std::printf("QJsonDocument::fromJson alone:        %9.0f us (median of %d)\n", median(parses), repeats);
    std::printf("decode + convert + merge (refresh):   %9.0f us (median of %d)\n", median(refreshes), repeats);
    std::printf("ratio refresh / bare parse:           %9.2f (median of paired rounds; goal: at most 2.00)\n",
                median(ratios));
    return 0;
}

// Cost of applying one bootstrap answer (decode + convert + merge) against the bare JSON parse
// of the same bytes, measured in the same run. Prints both and their ratio.

#include "Selection.h"
#include "WireFormats.h"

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
double medianMicroseconds(int repeats, F work)
{
    std::vector<double> samples;
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer timer;
        timer.start();
        work();
        samples.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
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
    const int repeats = 41;
    const double parse = medianMicroseconds(repeats, [&] {
        sink = sink + QJsonDocument::fromJson(bytes).object().size();
    });
    const double refresh = medianMicroseconds(repeats, [&] {
        auto decoded = wire::decodeBootstrap(bytes);
        const AppPayload payload = wire::toAppPayload(std::move(decoded).value());
        const MergedRefresh merged = mergePayload(currentQuotes, u"instrument-00000"_s, payload);
        sink = sink + merged.quotes.size();
    });
    std::printf("bootstrap document: %d instruments, %d quotes, %lld bytes\n", count, count,
                static_cast<long long>(bytes.size()));
    std::printf("QJsonDocument::fromJson alone:        %9.0f us (median of %d)\n", parse, repeats);
    std::printf("decode + convert + merge (refresh):   %9.0f us (median of %d)\n", refresh, repeats);
    std::printf("ratio refresh / bare parse:           %9.2f (goal: at most 2.00)\n", refresh / parse);
    return 0;
}

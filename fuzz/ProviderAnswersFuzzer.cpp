// Every market-data provider's answers as its adapter reads them, with the network replaced by
// answers taken from the input. The adapter is given an operator's key, as the poller does.
// Input: "PROVIDER SYMBOL..." on the first line, then one block per request in the order the
// adapter sends them: a line "=== STATUS" (no status number: no answer came), "name: value"
// header lines, an empty line and the body, up to the next line that starts with "=== ".
// A request beyond the last block gets no answer either.

#include "FuzzCheck.h"
#include "sources/QuoteSourceRegistry.h"
#include "sources/UpstreamAnswers.h"

#include <cmath>
#include <optional>

using namespace vantix::server::sources;
using namespace Qt::StringLiterals;

namespace {

const QString kKey = u"fz7Kq2Lm9Xw4Rt8BvN3c"_s;
// Enough of the key to give it away; what a cut-off echo of it would leave.
const QString kKeyStart = kKey.left(8);

UpstreamReply noAnswer()
{
    UpstreamReply reply;
    reply.error = SourceError{SourceError::Kind::Network, 0, std::nullopt, u"no answer"_s};
    return reply;
}

UpstreamReply replyFrom(const QByteArray &block)
{
    const qsizetype statusEnd = block.indexOf('\n');
    bool isNumber = false;
    const int status = block.left(statusEnd).trimmed().toInt(&isNumber);
    if (!isNumber || status < 100 || status > 999)
        return noAnswer();
    UpstreamReply reply;
    reply.status = status;
    if (statusEnd < 0)
        return reply;
    qsizetype lineStart = statusEnd + 1;
    while (lineStart < block.size()) {
        qsizetype lineEnd = block.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = block.size();
        const QByteArray line = block.mid(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.isEmpty()) {
            reply.body = block.mid(lineStart);
            break;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && reply.headers.size() < 32)
            reply.headers.append(
                {line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return reply;
}

// Hands out the answers in turn and notes what the adapter sent and received.
class AnswersFromInput : public UpstreamHttp
{
public:
    explicit AnswersFromInput(QList<UpstreamReply> answers) : m_answers(std::move(answers)) {}

    QCoro::Task<UpstreamReply> get(QUrl url,
                                   QList<std::pair<QByteArray, QByteArray>> headers) override
    {
        bool keyInRequest = url.toString().contains(kKey);
        for (const auto &header : headers)
            keyInRequest = keyInRequest || QString::fromUtf8(header.second).contains(kKey);
        keySent = keySent || keyInRequest;
        const UpstreamReply reply = requests < m_answers.size() ? m_answers[requests] : noAnswer();
        ++requests;
        failureReceived =
            failureReceived || reply.error || reply.status < 200 || reply.status > 299;
        co_return reply;
    }

    int requests = 0;
    bool keySent = false;
    bool failureReceived = false;

private:
    QList<UpstreamReply> m_answers;
};

QList<UpstreamReply> answersFrom(const QByteArray &text)
{
    QList<UpstreamReply> answers;
    const QByteArray lines = '\n' + text;
    qsizetype marker = lines.indexOf("\n=== ");
    while (marker >= 0) {
        const qsizetype start = marker + 5;
        const qsizetype next = lines.indexOf("\n=== ", start);
        answers.append(replyFrom(lines.mid(start, next < 0 ? -1 : next - start)));
        marker = next;
    }
    return answers;
}

// The adapters finish without waiting when every answer is already there.
std::optional<QHash<QString, SourceResult>>
resultNow(QCoro::Task<QHash<QString, SourceResult>> task)
{
    std::optional<QHash<QString, SourceResult>> result;
    auto runner = [&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); };
    const QCoro::Task<> running = runner();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const auto sources = quoteSourcesByName();
    const QByteArray input = fuzzInput(data, size);
    const qsizetype firstLineEnd = input.indexOf('\n');
    const QStringList words =
        QString::fromUtf8(input.left(firstLineEnd)).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || !sources.contains(words.first()))
        return 0;
    const QuoteSource &source = *sources.value(words.first());
    QStringList symbols = words.mid(1);
    symbols.removeDuplicates();
    symbols = symbols.mid(0, source.maxBatch());
    if (symbols.isEmpty())
        return 0;

    AnswersFromInput http(
        answersFrom(firstLineEnd < 0 ? QByteArray() : input.mid(firstLineEnd + 1)));
    const auto results = resultNow(source.fetch(http, source.defaultBaseUrl(), symbols, kKey));
    FUZZ_CHECK(results);

    // The poller's rate keeping counts on what the profile says a fetch costs.
    FUZZ_CHECK(http.requests <= source.requestsPerFetch(int(symbols.size())));
    // Every symbol asked gets one result, and nothing else does.
    FUZZ_CHECK(results->size() == symbols.size());
    const QString inputText = QString::fromUtf8(input);
    // Where the input holds the key's start only as part of whole keys, any of it in a detail
    // is a key cut off rather than removed.
    const bool keyStartOnlyInKeys = inputText.count(kKeyStart) == inputText.count(kKey);
    for (const QString &symbol : symbols) {
        FUZZ_CHECK(results->contains(symbol));
        const SourceResult &result = results->value(symbol);
        if (const auto *quote = std::get_if<LiveQuote>(&result)) {
            FUZZ_CHECK(std::isfinite(quote->price) && quote->price > 0);
            FUZZ_CHECK(!quote->reference ||
                       (std::isfinite(*quote->reference) && *quote->reference > 0));
            FUZZ_CHECK(quote->asOf.isValid());
            // Nothing is read from an error page or an answer that never came.
            FUZZ_CHECK(!http.failureReceived);
            continue;
        }
        const auto &error = std::get<SourceError>(result);
        FUZZ_CHECK(!error.detail.isEmpty());
        // The poller counts the wait in milliseconds from now.
        if (error.retryAfter)
            FUZZ_CHECK(error.retryAfter->count() >= 0 && *error.retryAfter <= kLongestRetryAfter);
        if (http.keySent) {
            FUZZ_CHECK(!error.detail.contains(kKey));
            if (keyStartOnlyInKeys)
                FUZZ_CHECK(!error.detail.contains(kKeyStart));
        }
    }
    return 0;
}

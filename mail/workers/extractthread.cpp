#include "mail/workers/extractthread.h"

namespace {

class SignalSink : public extract::Sink {
public:
    explicit SignalSink(ExtractThread &t) : m_t(t) {}
    void progress(const ProgressInfo &info) override { Q_EMIT m_t.processitemsign(info); }
    void found(const FoundItem &item) override { Q_EMIT m_t.updateitemsign(item); }
    void figures(const std::vector<FiguresUpdate> &changed) override { Q_EMIT m_t.figuressign(changed); }

private:
    ExtractThread &m_t;
};

} // namespace

void ExtractThread::run()
{
    extract::Settings s;
    s.endpoint = endpoint;
    s.labels = labels;
    s.kind = kind;
    s.fields = fields;
    s.deleteAfter = delafterextract;
    s.journalKey = journalKey;
    s.since = since;
    s.before = before;
    s.resume = resume;
    s.resumeOnly = resumeOnly;
    s.window = window;
    s.group = group;
    s.leanReading = leanReading;
    s.compression = compression;
    SignalSink sink(*this);
    Q_EMIT finisedsign(extract::run(s, sink, needstop));
}

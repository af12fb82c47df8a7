#include "mail/extractthread.h"

void ExtractThread::run()
{
    needstop = false;
    Q_EMIT finisedsign(FinishResult{QStringLiteral("ok"), QString()});
}

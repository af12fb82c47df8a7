#include "mail/loginthread.h"

void LoginThread::run()
{
    Q_EMIT finisedsign(LoginResult{QStringLiteral("bad"), {}, {}});
}

#include "utils/writeall.h"

bool write_all(QIODevice &out, const QByteArray &data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 n = out.write(data.constData() + done, data.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

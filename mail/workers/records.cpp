#include "mail/workers/records.h"

void registerRecordTypes()
{
    qRegisterMetaType<LoginResult>("LoginResult");
    qRegisterMetaType<ProgressInfo>("ProgressInfo");
    qRegisterMetaType<FoundItem>("FoundItem");
    qRegisterMetaType<FinishResult>("FinishResult");
    qRegisterMetaType<SiteInfo>("SiteInfo");
}

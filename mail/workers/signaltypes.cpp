#include "mail/workers/signaltypes.h"

void registerRecordTypes()
{
    qRegisterMetaType<LoginResult>("LoginResult");
    qRegisterMetaType<ProgressInfo>("ProgressInfo");
    qRegisterMetaType<FoundItem>("FoundItem");
    qRegisterMetaType<FiguresUpdates>("FiguresUpdates");
    qRegisterMetaType<FinishResult>("FinishResult");
    qRegisterMetaType<SiteInfo>("SiteInfo");
}

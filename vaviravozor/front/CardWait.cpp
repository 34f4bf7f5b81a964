#include "vaviravozor/front/CardWait.h"

#include "base/system/CardActivity.h"
#include "vaviravozor/front/HostPaths.h"

namespace front
{

bool vaviravozorWaitsForCard()
{
    return card_activity::shownIn(host::tmpFolderPath());
}

} // namespace front

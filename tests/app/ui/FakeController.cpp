#include "FakeController.h"

void FakeController::setSettingsValue(QString key, QVariant value)
{
    settings.insert(key, value);
    record("setSettingsValue", key, value);
}

#pragma once

#include "shell/ErrorReport.h"

#include <QStringList>

// Collects what the error report would show, for as long as it lives.
class ErrorCatcher
{
public:
    ErrorCatcher()
    {
        ErrorReport::setSink([this](const QString& text) { shown << text; });
    }
    ~ErrorCatcher() { ErrorReport::setSink({}); }
    ErrorCatcher(const ErrorCatcher&) = delete;
    ErrorCatcher& operator=(const ErrorCatcher&) = delete;

    QStringList shown;
};

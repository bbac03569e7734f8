#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// What a screen reader reads of an application: tests/e2e/atspi_bridge.py, run with the
// desktop's environment, asked one question at a time. Every answer comes within a bound for
// hangs; a question that gets none, or fails, answers an empty object.
class AtspiReader
{
public:
    ~AtspiReader();

    // Starts the bridge for the application called `appName`; false when it did not start.
    bool start(const QProcessEnvironment &environment,
               const QString &appName = QStringLiteral("Quillmar"));

    // Whether the application is on the accessibility bus.
    bool hasApplication();
    // The application's whole tree; empty when it could not be read.
    QJsonObject tree();
    // The objects that hold the focus; for each, role, name, states and child path.
    QJsonArray focused();
    // The events recorded since the last call.
    QJsonArray events();
    // Performs the named action of the object at `path`.
    bool perform(const QJsonArray &path, const QString &action);

    // The first object of `tree` (depth first) for which `matches` holds; empty when none.
    template<typename Match>
    static QJsonObject find(const QJsonObject &tree, const Match &matches)
    {
        if (matches(tree))
            return tree;
        const QJsonArray children = tree.value(QStringLiteral("children")).toArray();
        for (const QJsonValue &child : children) {
            const QJsonObject found = find(child.toObject(), matches);
            if (!found.isEmpty())
                return found;
        }
        return {};
    }
    static bool hasState(const QJsonObject &object, const QString &state);

private:
    QJsonObject ask(const QJsonObject &request);

    QProcess m_process;
};

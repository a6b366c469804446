#pragma once

#include "app/kavrel_admin_app.h"
#include "dashboard/admin_dashboard_state.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace kavrel::test {

// Loads the real dashboard page for a state, the way the application does, so view
// tests find items by objectName and read what a user would see.
class ViewHarness {
public:
    explicit ViewHarness(AdminDashboardState& state)
    {
        KavrelAdminApp::setUpApplication();
        if (!KavrelAdminApp::loadDashboard(m_engine, state))
            qFatal("the dashboard page did not load");
        m_window = qobject_cast<QQuickWindow*>(m_engine.rootObjects().constFirst());
        m_window->resize(1200, 900);
    }

    QQuickWindow* window() const { return m_window; }

    // The first item (or object) with this objectName anywhere in the page, dialogs included.
    template <typename T = QQuickItem>
    T* find(const QString& name) const
    {
        return m_window->findChild<T*>(name);
    }

    // Lets queued repaints and bindings settle.
    static void settle(int ms = 50) { QTest::qWait(ms); }

    // The first item named `name` at or below `root` in the visual tree: items a Repeater
    // makes have no QObject parent for findChild to search.
    static QQuickItem* findInTree(QQuickItem* root, const QString& name)
    {
        if (!root || root->objectName() == name)
            return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = findInTree(child, name))
                return found;
        return nullptr;
    }

    // True when the item and all its ancestors are visible.
    static bool shown(const QQuickItem* item) { return item && item->isVisible(); }

    // Pixels of the window as drawn; empty under the offscreen platform's software
    // backend if grabbing is not supported.
    QImage grab() const { return m_window->grabWindow(); }

private:
    QQmlApplicationEngine m_engine;
    QQuickWindow* m_window = nullptr;
};

} // namespace kavrel::test

#pragma once

#include "app/kavrel_admin_app.h"
#include "dashboard/admin_dashboard_state.h"
#include "support/test_env.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace kavrel::test {

// Loads the real dashboard page for a state, the way the application does, so view
// tests find items by objectName and read what a user would see.
class ViewHarness {
public:
    explicit ViewHarness(AdminDashboardState& state) {
        KavrelAdminApp::setUpApplication();
        if (!KavrelAdminApp::loadDashboard(m_engine, state))
            qFatal("the dashboard page did not load");
        m_window = qobject_cast<QQuickWindow*>(m_engine.rootObjects().constFirst());
        m_window->resize(1200, 900);
        // Keys go to the active window: on a display of Wine's (a Windows tree's suites) a new
        // window is not active by itself.
        m_window->requestActivate();
        if (!QTest::qWaitForWindowActive(m_window))
            qWarning("the dashboard window did not become active");
    }

    QQuickWindow* window() const { return m_window; }

    // The first item with this objectName anywhere on the page, dialogs' contents included.
    QQuickItem* find(const QString& name) const {
        return findInTree(m_window->contentItem(), name);
    }
    // A named part inside a named item, for part names that every card or row repeats.
    QQuickItem* part(const QString& item, const QString& name) const {
        return findInTree(find(item), name);
    }
    // A dialog by objectName: dialogs are objects, not items (their contents are items).
    QObject* dialog(const QString& name) const { return m_window->findChild<QObject*>(name); }

    // Where a named item's edges stand in the window.
    qreal top(const QString& name) const { return find(name)->mapToScene({0, 0}).y(); }
    qreal bottom(const QString& name) const {
        const QQuickItem* item = find(name);
        return item->mapToScene({0, item->height()}).y();
    }

    // Scrolls the page until `target` is in the window.
    void reveal(const QQuickItem* target) const {
        QQuickItem* content = find(QStringLiteral("page"))->parentItem();
        content->parentItem()->setProperty("contentY",
                                           target->mapToItem(content, QPointF(0, 0)).y() - 100);
        waitForRepaint();
    }

    // Waits until the page shows the state as it is now: the repaint the state has queued is
    // delivered, and the page's bindings follow it at once.
    void waitForRepaint() const {
        QVERIFY2(deliverQueued(), "the queued repaint was not delivered");
    }

    // Every item named `name` at or below `root` in the visual tree, in drawing order:
    // items a Repeater makes have no QObject parent for findChild to search.
    static QList<QQuickItem*> findAllInTree(QQuickItem* root, const QString& name) {
        QList<QQuickItem*> found;
        if (!root)
            return found;
        if (root->objectName() == name)
            found.append(root);
        for (QQuickItem* child : root->childItems())
            found += findAllInTree(child, name);
        return found;
    }
    static QQuickItem* findInTree(QQuickItem* root, const QString& name) {
        return findAllInTree(root, name).value(0);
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

// What a text item, label or button says; names the gap when the item is missing.
inline QString textOf(const QObject* item) {
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace kavrel::test

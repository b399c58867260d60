/*
 * Registers a googletest global environment. Its SetUp creates the application before the first
 * test, and its TearDown destroys it after the last.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

// One QApplication for every toolkit test, on the offscreen platform unless told otherwise.
namespace {
class ToolkitTestEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // The platform must be chosen before QApplication is constructed, because the application
        // reads it then.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_application.reset(); }

private:
    int m_argc = 1;
    // argc and argv are members because QApplication keeps references to them for as long as it
    // lives.
    char m_name[14] = "toolkit_tests";
    char *m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_application;
};

[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new ToolkitTestEnvironment);
}  // namespace

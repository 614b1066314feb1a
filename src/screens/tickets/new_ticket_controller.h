/*
 * Declares the state behind the new-ticket form and the properties through which the view reads
 * and edits it. Departments and selection are filled by a load that starts once the services are
 * ready, and the other fields by the view's setters. Submitting validates those fields, writes the
 * error lines and sends them as one ticket. The properties that can change share one signal, so a
 * method that alters state must emit it or the view keeps showing old values.
 */
#pragma once
// The new-ticket form: department (the server's last one preselected), priority, subject,
// message, image attachments and the diagnostics appendix; closes with true once created.
#include "app/account_page_controller.h"
#include "core/async/task.h"
#include "services/platform/desktop_files.h"

#include <QColor>
#include <QStringList>
#include <optional>

namespace qn {

class NewTicketController : public AccountPageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QStringList departmentNames READ departmentNames NOTIFY changed)
    Q_PROPERTY(int departmentIndex READ departmentIndex WRITE setDepartmentIndex NOTIFY changed)
    // "Low", "Medium" or "High"; the wording is priorityLabels'.
    Q_PROPERTY(QStringList priorityValues READ priorityValues CONSTANT)
    Q_PROPERTY(QStringList priorityLabels READ priorityLabels NOTIFY changed)
    Q_PROPERTY(QList<QColor> priorityColors READ priorityColors CONSTANT)
    Q_PROPERTY(int priorityIndex READ priorityIndex WRITE setPriorityIndex NOTIFY changed)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY changed)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY changed)
    Q_PROPERTY(bool includeDiagnostics READ includeDiagnostics WRITE setIncludeDiagnostics NOTIFY changed)
    Q_PROPERTY(QStringList attachmentNames READ attachmentNames NOTIFY changed)
    // The quick checklist, in its order: department, subject, message, attachment; true where filled.
    Q_PROPERTY(QList<bool> checklist READ checklist NOTIFY changed)
    Q_PROPERTY(QStringList attachmentSizes READ attachmentSizes NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    // The validation lines, shown after a submit.
    Q_PROPERTY(QString departmentError READ departmentError NOTIFY changed)
    Q_PROPERTY(QString subjectError READ subjectError NOTIFY changed)
    Q_PROPERTY(QString messageError READ messageError NOTIFY changed)
    Q_PROPERTY(QString guidelines READ guidelines NOTIFY changed)

public:
    // Describes the department load alone; a running submit is reported by submitting() and leaves
    // the phase at Form.
    enum class Phase { Loading, Failed, Form };
    Q_ENUM(Phase)

    explicit NewTicketController(QObject* parent = nullptr);

    // The body's width decides: the assist column shows from 768 wide.
    Q_INVOKABLE bool showsAssistColumn(qreal bodyWidth) const { return bodyWidth >= 768; }

    Phase phase() const;
    QString errorText() const { return _departmentsError.value_or(QString()); }
    QStringList departmentNames() const;
    int departmentIndex() const { return _selected; }
    void setDepartmentIndex(int index);
    QStringList priorityValues() const;
    QStringList priorityLabels() const;
    QList<QColor> priorityColors() const;
    // Derived from the stored word, not kept separately: "Medium" gives 1, and a word missing from
    // the list would give -1.
    int priorityIndex() const { return int(priorityValues().indexOf(_priority)); }
    void setPriorityIndex(int index);
    QString subject() const { return _subject; }
    void setSubject(const QString& text);
    QString message() const { return _message; }
    void setMessage(const QString& text);
    bool includeDiagnostics() const { return _includeDiagnostics; }
    void setIncludeDiagnostics(bool on);
    QStringList attachmentNames() const;
    // Uses the same trimmed-text tests as validate(), but is evaluated live rather than on submit.
    // A chosen department, a subject of spaces, a message and no files give true, false, true,
    // false. The attachment entry is advice only, since validate() does not ask for a file.
    QList<bool> checklist() const {
        return {_selected >= 0 && _selected < _departments.size(), !_subject.trimmed().isEmpty(), !_message.trimmed().isEmpty(),
                !_attachments.isEmpty()};
    }
    QStringList attachmentSizes() const;
    const QList<PickedFile>& attachments() const { return _attachments; }
    void setAttachments(QList<PickedFile> files);
    bool submitting() const { return _submitting; }
    QString departmentError() const { return _departmentError; }
    QString subjectError() const { return _subjectError; }
    QString messageError() const { return _messageError; }
    QString guidelines() const;

    Q_INVOKABLE void loadDepartments();
    Q_INVOKABLE void pickAttachments();
    Q_INVOKABLE void removeAttachment(int index);
    Q_INVOKABLE void submit();

    // The coroutines behind the invokable calls. Called directly, they skip the hasServices() and
    // _submitting guards, so the caller must make sure that services are attached and no submit is
    // running.
    Task<> loadDepartmentsTask();
    Task<> pickAttachmentsTask();
    Task<> submitTask();
    // Sets the three validation lines; true when nothing failed.
    bool validate();

    void previewDepartments(QList<WhmcsSupportDepartment> departments);
    void previewError(const QString& text);

signals:
    // Emitted for changes to any of the fields, so one emit makes the bound properties be read
    // again. The text setters return early on equal text, which stops a two-way binding from
    // echoing back and forth.
    void changed();

protected:
    void servicesReady() override;

private:
    QList<WhmcsSupportDepartment> _departments;
    // Index into _departments, or -1 when there is none to choose; it must be set again whenever
    // that list is replaced.
    int _selected = -1;
    // Holds one of the priorityValues() words, never the translated label, so a change of language
    // does not alter what is sent.
    QString _priority = QStringLiteral("Medium");
    QString _subject;
    QString _message;
    QList<PickedFile> _attachments;
    // Starts true so that the page opens on Loading, before servicesReady() has begun the first
    // request.
    bool _loadingDepartments = true;
    bool _submitting = false;
    bool _includeDiagnostics = true;
    // Failure of the department load, which turns the page to Failed. It is separate from
    // _departmentError below, the validation line for a missing choice.
    std::optional<QString> _departmentsError;
    QString _departmentError;
    QString _subjectError;
    QString _messageError;
};

} // namespace qn

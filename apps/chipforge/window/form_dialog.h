#pragma once
// "TPJ Form List": the release form of a project file on screen, printed (one page) or saved
// as a BMP picture.
#include <QDialog>
#include <QString>

class QPrinter;
class QScrollArea;

namespace programmer {
class PartRecordProvider;
}

namespace chipforge::window {

class FormPage;

class FormDialog : public QDialog {
 public:
  FormDialog(QWidget* parent, const programmer::PartRecordProvider& records, QString partName);
  // Builds the form of a project file; a damaged file is said and the form stays as it was.
  bool Show(const QString& projectPath);
  QString FormText() const { return text_; }
  // The page on a printer (or a PDF printer) at its origin.
  void PrintTo(QPrinter& printer) const;
  // The form as a white picture of 100 x 70 character cells.
  QImage Picture() const;
  bool SavePicture(const QString& path) const;
  // Tests keep saved pictures from opening in a viewer.
  void SetOpenSavedPictures(bool open) { openSaved_ = open; }

 private:
  void LoadTpj();
  void Print();
  void SavePictureAs();

  const programmer::PartRecordProvider& records_;
  QString partName_;
  QString text_;
  FormPage* page_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  bool openSaved_ = true;
};

}  // namespace chipforge::window

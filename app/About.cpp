/*
 * Builds the fixed-size About dialog: a bold title, enlarged by a fifth, showing the product title
 * followed by the version text; a clickable web-site link; and a centred default Ok button that
 * accepts the dialog.
 */
#include "app/About.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/Platform.h"
#include "settings/GlobalObject.h"

TfrmAbout::TfrmAbout(const TGlobalObject& global, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(330, 177);
  auto* layout = new QVBoxLayout(this);
  lblTitle = new QLabel(QString::fromStdString(global.ProductTitle() + global.VersionText()), this);
  QFont bold = lblTitle->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  lblTitle->setFont(bold);
  lblTitle->setAlignment(Qt::AlignCenter);
  const QString url = QString::fromStdString(global.WebSiteUrl());
  // The URL is HTML-escaped because the label renders rich text. The one escaped string is both
  // the link target and its visible text.
  lblWebSite = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(url.toHtmlEscaped()), this);
  lblWebSite->setAlignment(Qt::AlignCenter);
  lblWebSite->setTextFormat(Qt::RichText);
  // Through the platform, so tests never start a browser.
  connect(lblWebSite, &QLabel::linkActivated, this,
          [](const QString& link) { Platform().OpenUrl(link.toStdString()); });
  btnOk = new QPushButton(QStringLiteral("&Ok"), this);
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

  // Stretches above and below the two labels centre them vertically in the space above the button
  // row.
  layout->addStretch(1);
  layout->addWidget(lblTitle);
  layout->addWidget(lblWebSite);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addStretch(1);
  layout->addLayout(buttons);
}

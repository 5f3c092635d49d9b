// A large floor-plan PNG made cheaply at test time (8-bit RGB, two kinds of
// rows, deflated as it is written), and the same plan drawn at any size.
#pragma once

#include <QImage>
#include <QSize>
#include <string>

namespace orva::testing {

// Light paper with one dark room, up and to the left of the middle.
extern const QRgb kPlanPaper;
extern const QRgb kPlanRoom;

bool WritePlanPng(const std::string& path, int width, int height);
// A PNG that says it is that large and holds almost nothing.
bool WritePngHeaderOnly(const std::string& path, int width, int height);
// The plan as it should look at the size given.
QImage PlanReference(QSize size);
// Pixels of a and b (same size) farther apart than the tolerance on any channel,
// leaving out those within `edge` pixels of a colour change in b.
int PlanMismatches(const QImage& a, const QImage& b, int tolerance = 24, int edge = 2);

}  // namespace orva::testing

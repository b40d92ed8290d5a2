// What a left click in the room means to the actors: the one that follows clicks decides whether
// an actor, an item use on the bare ground, a zone or the ground was clicked and starts its walk;
// every actor notes that it was clicked. Main thread only.
#pragma once

#include "core/types.h"

class tGirl;

// Answers of the click handler; the scene picks the click sound by them.
constexpr int kClickNotActed = 0;
constexpr int kClickActor = 1;
constexpr int kClickGround = 2;
constexpr int kClickEdge = 3;

// Handler answers (RESPONSE).
constexpr int kResponseWalkTo = 0;
constexpr int kResponseIgnore = 1;
constexpr int kResponseInvHandled = 2;
constexpr int kResponseInvUnhandled = 3;

// The name of the actor that receives clicks beyond the reachable ground.
constexpr const char* kEdgeActorName = "EDGE";

// One actor's part of a click at the screen point; the answer code above.
int HandleClick(tGirl& actor, const TVec2& screenPoint);
// The clicked actor's "on_click"(clicker, clicked) in the clicker's state; 0 when there is none,
// it fails (reported) or answers no number.
int RunOnClick(tGirl& clicker, tGirl& clicked);
// The actor's "point_at_fn"(actor, flag) as the pointer enters (true) or leaves (false) it.
void PointAt(tGirl& actor, bool entering);

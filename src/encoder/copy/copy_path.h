// The copy path of pictures that are handed in already compressed: the rest of the encoder reaches
// it through this header alone. Intake scans each picture, tells which stream it continues and
// queues its bytes; at its turn it is judged against our sequence and its references, then copied
// behind our own picture header and decoded, or coded again.
#pragma once

#include "encoder/copy/matrix_tracker.h" // the matrices that a copy was coded with
#include "encoder/copy/raw_form.h"       // the form of a copy against our sequence
#include "encoder/copy/raw_intake.h"     // scan, runs of one stream, the queues
#include "encoder/copy/raw_picture.h"    // admit, decode, copy or code again
#include "encoder/copy/unseen_anchors.h" // anchors copied unseen, decoded when needed

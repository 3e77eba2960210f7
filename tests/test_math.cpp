// Vector, angle, matrix and plane math of the support library.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "game/k_shared.h"

namespace {

// Absolute tolerance, meant for results of about unit size; tests with larger values or longer
// calculations pass their own.
constexpr float kEps = 1e-5F;

// Compares component by component, so a failure shows which one is off. An eps of 0 demands exact
// equality.
void ExpectVectorNear(const float *actual, float x, float y, float z, float eps = kEps)
{
    EXPECT_NEAR(actual[0], x, eps);
    EXPECT_NEAR(actual[1], y, eps);
    EXPECT_NEAR(actual[2], z, eps);
}

// ---------------------------------------------------------------------------
// Vectors

TEST(Vector, CrossProductFollowsTheRightHandRule)
{
    const vec3_t x = {1, 0, 0}, y = {0, 1, 0};
    vec3_t out;
    CrossProduct(x, y, out);
    ExpectVectorNear(out, 0, 0, 1);
    CrossProduct(y, x, out);
    ExpectVectorNear(out, 0, 0, -1);

    // By hand: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3. No component is zero, so a
    // swapped term would show.
    const vec3_t a = {1, 2, 3}, b = {4, 5, 6};
    CrossProduct(a, b, out);
    ExpectVectorNear(out, -3, 6, -3);
}

TEST(Vector, OutOfLineAndInlineFormsAgree)
{
    const vec3_t a = {1.5F, -2, 3}, b = {0.25F, 4, -8};
    EXPECT_FLOAT_EQ(_DotProduct(a, b), DotProduct(a, b));
    // The products are 1.5*0.25, -2*4 and 3*-8. Checking against the worked sum as well catches
    // the case where both forms are wrong in the same way.
    EXPECT_FLOAT_EQ(_DotProduct(a, b), 0.375F - 8 - 24);

    vec3_t out1, out2;
    _VectorSubtract(a, b, out1);
    VectorSubtract(a, b, out2);
    // VectorCompare returns 1 for equal vectors and has no tolerance, so the two forms must agree
    // exactly.
    EXPECT_EQ(VectorCompare(out1, out2), 1);
    ExpectVectorNear(out1, 1.25F, -6, 11);

    _VectorAdd(a, b, out1);
    VectorAdd(a, b, out2);
    EXPECT_EQ(VectorCompare(out1, out2), 1);
    ExpectVectorNear(out1, 1.75F, 2, -5);

    _VectorCopy(a, out1);
    EXPECT_EQ(VectorCompare(out1, a), 1);

    // Adds twice b to a: 1.5 + 0.5, -2 + 8 and 3 - 16.
    VectorMA(a, 2, b, out1);
    ExpectVectorNear(out1, 2, 6, -13);
    VectorScale(a, -2, out1);
    ExpectVectorNear(out1, -3, 4, -6);
    // The scaled vector is (-3, 4, -6), so the squares add up to 9 + 16 + 36 = 61.
    EXPECT_FLOAT_EQ(VectorLength(out1), std::sqrt(61.0F));
}

TEST(Vector, CompareNeedsAllThreeComponents)
{
    const vec3_t a = {1, 2, 3};
    // One component differs in each case, in turn, so a comparison that skipped an axis would fail
    // on one of them.
    const vec3_t cases[] = {{9, 2, 3}, {1, 9, 3}, {1, 2, 9}};
    for (const auto &other : cases)
        EXPECT_EQ(VectorCompare(a, other), 0);
    // NaN is unequal to itself, so a vector holding one does not even match itself. A comparison
    // of raw bytes would break this.
    const vec3_t nan = {NAN, 0, 0};
    EXPECT_EQ(VectorCompare(nan, nan), 0);
}

TEST(Vector, InverseFlipsSignBitsEvenOfZero)
{
    vec3_t v = {0.0F, -2.0F, 3.0F};
    VectorInverse(v);
    // 0.0 and -0.0 compare equal, so the sign bit has to be looked at directly. Computing 0 - v
    // would leave +0 here and fail.
    EXPECT_TRUE(std::signbit(v[0]));
    EXPECT_EQ(v[1], 2.0F);
    EXPECT_EQ(v[2], -3.0F);
}

TEST(Vector, NormalizeScalesToUnitLengthAndReturnsTheLength)
{
    // A 3-4-5 triangle: the length is 5, and dividing by it gives 0.6 and -0.8.
    vec3_t v = {3, 0, -4};
    EXPECT_FLOAT_EQ(VectorNormalize(v), 5.0F);
    ExpectVectorNear(v, 0.6F, 0, -0.8F);

    const vec3_t in = {0, 2, 0};
    // Filled with sevens to show that the second form overwrites all three components of its
    // output.
    vec3_t out = {7, 7, 7};
    EXPECT_FLOAT_EQ(VectorNormalize2(in, out), 2.0F);
    ExpectVectorNear(out, 0, 1, 0);
}

TEST(Vector, NormalizingZeroReturnsZeroAndWritesNothing)
{
    // The negative zero is a marker: writing a plain 0 back would clear its sign, which the last
    // check would notice.
    vec3_t v = {0, -0.0F, 0};
    EXPECT_EQ(VectorNormalize(v), 0.0F);
    EXPECT_EQ(v[0], 0.0F);
    EXPECT_TRUE(std::signbit(v[1]));

    const vec3_t zero = {0, 0, 0};
    // With a zero vector the output keeps its old contents, so a caller has to look at the
    // returned length before using it.
    vec3_t out = {7, 8, 9};
    EXPECT_EQ(VectorNormalize2(zero, out), 0.0F);
    ExpectVectorNear(out, 7, 8, 9, 0);
}

TEST(Bounds, FirstPointSetsBothCorners)
{
    vec3_t mins, maxs;
    ClearBounds(mins, maxs);
    // The cleared box is inside out, with mins above maxs, so the first point replaces both
    // corners. This relies on coordinates lying within 99999 of the origin.
    ExpectVectorNear(mins, 99999, 99999, 99999, 0);
    ExpectVectorNear(maxs, -99999, -99999, -99999, 0);

    const vec3_t p = {1, -2, 3};
    AddPointToBounds(p, mins, maxs);
    ExpectVectorNear(mins, 1, -2, 3, 0);
    ExpectVectorNear(maxs, 1, -2, 3, 0);

    // Lowers mins on x and raises maxs on y; z equals the present bound, so it stays.
    const vec3_t q = {-5, 4, 3};
    AddPointToBounds(q, mins, maxs);
    ExpectVectorNear(mins, -5, -2, 3, 0);
    ExpectVectorNear(maxs, 1, 4, 3, 0);
}

// ---------------------------------------------------------------------------
// Scalars and angles

TEST(Scalar, FabsClearsOnlyTheSignBit)
{
    EXPECT_EQ(K_fabs(-3.5F), 3.5F);
    EXPECT_EQ(K_fabs(2.0F), 2.0F);
    // Negating only when the value is below zero would miss this case, because -0.0 is not less
    // than 0.
    EXPECT_FALSE(std::signbit(K_fabs(-0.0F)));
    EXPECT_EQ(K_fabs(-std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
    // The result must still be NaN but with its sign cleared. EXPECT_EQ is no use here, since NaN
    // equals nothing.
    const float nan = K_fabs(-std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(std::isnan(nan));
    EXPECT_FALSE(std::signbit(nan));
}

TEST(Scalar, Log2CountsHalvings)
{
    // The result is rounded down: 255 takes seven halvings to reach 1, and 256 takes eight. Zero
    // has no logarithm and gives 0. Shifting -1 right usually leaves -1, so a loop that waits for
    // zero would not end on negative input.
    const struct {
        int val, expected;
    } cases[] = {
        {0, 0}, {1, 0}, {2, 1}, {3, 1}, {255, 7}, {256, 8}, {INT_MAX, 30},
        // Negative values are outside the domain; they must still end.
        {-1, 0}, {-256, 0}, {INT_MIN, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(K_log2(c.val), c.expected) << "val " << c.val;
}

TEST(Angle, AnglemodWrapsOntoTheStepGrid)
{
    // One turn is divided into 65536 steps, so a step is about 0.0055 degrees. The angles in the
    // table fall exactly on steps, which is why a tolerance finer than a step works.
    constexpr float kStep = 360.0F / 65536;
    const struct {
        float in, expected;
    } cases[] = {
        {0, 0}, {-90, 270}, {360, 0}, {90, 90}, {-360, 0}, {450, 90}, {-720, 0},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(anglemod(c.in), c.expected, 1e-4F) << "angle " << c.in;

    // 720.5 is two turns and 0.5 degrees. Half a degree is about 91.02 steps, cut down to 91, or
    // about 0.49988, so the result may fall short by less than one step but may not exceed 0.5.
    const float half = anglemod(720.5F);
    EXPECT_LE(half, 0.5F);
    EXPECT_GT(half, 0.5F - kStep);
}

TEST(Angle, AnglemodOfHugeOrNonFiniteAnglesStaysInRange)
{
    // 2147483648 / 182 is about 11.8 million degrees, which at some 182.04 steps per degree lands
    // just past the range of a 32-bit int. Converting a float that does not fit is undefined in
    // C++, so such angles have to be handled before the conversion.
    const float cases[] = {1e10F, -1e10F, 1e30F, -3e38F, 2147483648.0F / 182.0F,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    for (float a : cases) {
        const float r = anglemod(a);
        // A NaN result would fail both comparisons, so these two lines also require a proper
        // number.
        EXPECT_GE(r, 0.0F) << "angle " << a;
        EXPECT_LT(r, 360.0F) << "angle " << a;
    }
    EXPECT_EQ(anglemod(std::numeric_limits<float>::infinity()), 0.0F);
    EXPECT_EQ(anglemod(std::numeric_limits<float>::quiet_NaN()), 0.0F);
    // A multiple of a full turn far beyond 32-bit steps still lands on 0.
    EXPECT_EQ(anglemod(360.0F * 1048576.0F * 16.0F), 0.0F);
}

TEST(Angle, LerpAngleTakesTheShortWayRound)
{
    // The difference is brought within half a turn, but the result is not wrapped. From 350 to 10
    // the target is treated as 370, so halfway is 360 and not 0; from 10 to 350 it is treated as
    // -10, which is also what a fraction of 1 returns. A difference of exactly 180 is kept as it
    // is.
    const struct {
        float from, to, frac, expected;
    } cases[] = {
        {350, 10, 0.5F, 360}, {10, 350, 0.5F, 0}, {0, 90, 0.5F, 45},
        {90, 0, 0.25F, 67.5F}, {0, 180, 0.5F, 90}, {170, -170, 0.5F, 180},
        {10, 350, 0, 10}, {10, 350, 1, -10},
    };
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(LerpAngle(c.from, c.to, c.frac), c.expected)
            << c.from << " to " << c.to << " at " << c.frac;
}

// ---------------------------------------------------------------------------
// Directions and rotations

TEST(Direction, AngleVectorsOfAQuarterYaw)
{
    // Angles are in degrees, with pitch at index 0 and yaw at index 1. A quarter yaw turns forward
    // from +x to +y and right from -y to +x.
    const vec3_t angles = {0, 90, 0};
    vec3_t forward, right, up;
    AngleVectors(angles, forward, right, up);
    ExpectVectorNear(forward, 0, 1, 0);
    ExpectVectorNear(right, 1, 0, 0);
    ExpectVectorNear(up, 0, 0, 1);
}

TEST(Direction, PositivePitchLooksDown)
{
    const vec3_t angles = {90, 0, 0};
    vec3_t forward;
    // Null is accepted for the outputs that are not wanted.
    AngleVectors(angles, forward, nullptr, nullptr);
    ExpectVectorNear(forward, 0, 0, -1);
}

TEST(Direction, AngleVectorsFormARightHandedBasis)
{
    // The cases mix signs and include a yaw beyond 180, with the three angles nonzero together in
    // all but the first, so a wrong term in the combined formula cannot hide.
    const vec3_t cases[] = {{0, 0, 0}, {30, 45, 60}, {-80, 200, 10}, {15, -30, -170}};
    for (const auto &angles : cases) {
        vec3_t forward, right, up, check;
        AngleVectors(angles, forward, right, up);
        EXPECT_NEAR(VectorLength(forward), 1, kEps);
        EXPECT_NEAR(VectorLength(right), 1, kEps);
        EXPECT_NEAR(VectorLength(up), 1, kEps);
        EXPECT_NEAR(DotProduct(forward, right), 0, kEps);
        EXPECT_NEAR(DotProduct(forward, up), 0, kEps);
        // right points to the viewer's right: right x forward is up.
        CrossProduct(right, forward, check);
        ExpectVectorNear(check, up[0], up[1], up[2]);

        // Each output may be left out alone.
        vec3_t only_up;
        AngleVectors(angles, nullptr, nullptr, only_up);
        // A tolerance of 0: asking for up alone must give exactly the same floats as asking for
        // the three together.
        ExpectVectorNear(only_up, up[0], up[1], up[2], 0);
    }
}

TEST(Direction, ProjectPointOnPlaneThroughTheOrigin)
{
    // The dot product is 0.6 + 2.4 = 3, so three times the normal is taken away: 1 - 1.8, 2 and 3
    // - 2.4.
    const vec3_t p = {1, 2, 3}, unit = {0.6F, 0, 0.8F};
    vec3_t dst;
    ProjectPointOnPlane(dst, p, unit);
    ExpectVectorNear(dst, -0.8F, 2, 0.6F);

    // A longer normal is divided by its squared length twice over, so the
    // result lies off the plane; callers pass unit normals or normalize.
    const vec3_t doubled = {0, 0, 2};
    // Traced on z: the squared length is 4, the distance becomes 6/4 = 1.5 and the normal 2/4 =
    // 0.5, so z ends at 3 - 0.75 = 2.25, where the plane has z = 0.
    ProjectPointOnPlane(dst, p, doubled);
    ExpectVectorNear(dst, 1, 2, 2.25F);
}

TEST(Direction, PerpendicularVectorPrefersTheSmallestAxis)
{
    // The axis where the input is smallest is chosen, and the first one wins a tie: for z, x and y
    // are both 0 and x is taken; for x it is y.
    const vec3_t z = {0, 0, 1}, x = {1, 0, 0};
    vec3_t dst;
    PerpendicularVector(dst, z);
    ExpectVectorNear(dst, 1, 0, 0);
    PerpendicularVector(dst, x);
    ExpectVectorNear(dst, 0, 1, 0);
}

TEST(Direction, PerpendicularVectorIsUnitAndPerpendicular)
{
    // Not const, because the loop normalizes each vector in place before passing it on. The set
    // includes components of equal magnitude and a negative axis.
    vec3_t cases[] = {{1, 1, 1}, {-0.2F, 0.9F, 0.1F}, {0.3F, -0.3F, -0.9F}, {0, -1, 0}};
    for (auto &src : cases) {
        VectorNormalize(src);
        vec3_t dst;
        PerpendicularVector(dst, src);
        EXPECT_NEAR(VectorLength(dst), 1, kEps);
        EXPECT_NEAR(DotProduct(dst, src), 0, kEps);
    }
}

// Rodrigues' formula: the independent reference for rotations.
void RotateReference(const vec3_t axis, const vec3_t p, float degrees, vec3_t out)
{
    const double t = degrees * M_PI / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    vec3_t cross;
    CrossProduct(axis, p, cross);
    const double d = DotProduct(axis, p);
    for (int i = 0; i < 3; i++)
        out[i] = static_cast<float>(p[i] * c + cross[i] * s + axis[i] * d * (1 - c));
}

TEST(Rotation, RotatePointAroundVectorMatchesRodrigues)
{
    const struct {
        vec3_t axis, point;
        float degrees;
    } cases[] = {
        {{0, 0, 1}, {1, 0, 0}, 90},
        {{0, 0, 1}, {1, 2, 3}, -30},
        {{1, 0, 0}, {0, 1, 0}, 180},
        {{0.6F, 0, 0.8F}, {1, 1, 1}, 45},
        {{0, 1, 0}, {5, -2, 7}, 360},
    };
    for (const auto &c : cases) {
        vec3_t dst, expected;
        RotatePointAroundVector(dst, c.axis, c.point, c.degrees);
        RotateReference(c.axis, c.point, c.degrees, expected);
        // Looser than kEps, as the points have coordinates up to 7 and the float errors grow with
        // them.
        ExpectVectorNear(dst, expected[0], expected[1], expected[2], 1e-4F);
    }
}

TEST(Rotation, ConcatRotationsMultipliesRowByColumn)
{
    // The first row gives 2*-1 = -2, 1*1 = 1 and 3*2 = 6. With the factors swapped it would be 4,
    // 5, 6, so the test also pins the order.
    const float a[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const float b[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 2}};
    float out[3][3];
    R_ConcatRotations(a, b, out);
    const float expected[3][3] = {{-2, 1, 6}, {-5, 4, 12}, {-8, 7, 18}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_FLOAT_EQ(out[i][j], expected[i][j]) << i << "," << j;
}

TEST(Rotation, ConcatTransformsComposesTranslations)
{
    // in1 rotates a quarter turn about z and moves by (10, 0, 0); in2 moves
    // by (1, 2, 3). The composite applies in2 first.
    const float in1[3][4] = {{0, -1, 0, 10}, {1, 0, 0, 0}, {0, 0, 1, 0}};
    const float in2[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}};
    float out[3][4];
    R_ConcatTransforms(in1, in2, out);
    // The last column is in2's move turned by in1 and then shifted: (1, 2, 3) becomes (-2, 1, 3),
    // and adding 10 on x gives (8, 1, 3). The other order would give (11, 2, 3).
    const float expected[3][4] = {{0, -1, 0, 8}, {1, 0, 0, 1}, {0, 0, 1, 3}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_FLOAT_EQ(out[i][j], expected[i][j]) << i << "," << j;
}

// ---------------------------------------------------------------------------
// Boxes against planes

Plane MakePlane(float x, float y, float z, float dist)
{
    Plane p{};
    p.normal[0] = x;
    p.normal[1] = y;
    p.normal[2] = z;
    p.dist = dist;
    // Types 0 to 2 are for normals that point exactly along a positive axis. One along a negative
    // axis, such as (0, 0, -1), gets 3 like a sloped plane.
    if (x == 1 && y == 0 && z == 0)
        p.type = 0;
    else if (x == 0 && y == 1 && z == 0)
        p.type = 1;
    else if (x == 0 && y == 0 && z == 1)
        p.type = 2;
    else
        p.type = 3;
    // One bit per negative component, x lowest: (-0.48, 0.6, -0.64) gives 1 + 4 = 5. The value
    // lies between 0 and 7.
    p.sign_bits = static_cast<uint8_t>((x < 0 ? 1 : 0) | (y < 0 ? 2 : 0) | (z < 0 ? 4 : 0));
    return p;
}

// Centred on the origin with a different half size on each axis, so a mix-up of axes changes the
// answers.
const vec3_t kMins = {-1, -2, -3};
const vec3_t kMaxs = {1, 2, 3};

TEST(BoxPlane, AxialPlaneTouchingACornerCountsAsOneSide)
{
    // The result is 1 for a box in front of the plane, 2 for one behind it and 3 for one that
    // crosses it. A box that just touches the plane is not counted as crossing.
    const struct {
        Plane plane;
        int expected;
    } cases[] = {
        {MakePlane(1, 0, 0, -1), 1},  // dist == mins[0]
        {MakePlane(1, 0, 0, 1), 2},   // dist == maxs[0]
        {MakePlane(0, 1, 0, 0), 3},
        {MakePlane(0, 0, 1, -10), 1},
        {MakePlane(0, 0, 1, 10), 2},
        {MakePlane(0, 0, 1, 3), 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BoxOnPlaneSide(kMins, kMaxs, &c.plane), c.expected) << "dist " << c.plane.dist;
}

TEST(BoxPlane, SlopedPlanesUseTheExtremeCorners)
{
    // The box spans 1, 2 and 3 units about the origin on x, y and z.
    const float r = std::sqrt(0.5F);
    // The box reaches |nx| + 2|ny| + 3|nz| to either side of the centre, and dist is compared with
    // that. For (r, r, 0) the reach is 2.12, so 2.2 puts the box behind; for (-r, 0, -r) it is
    // 2.83, so -3 puts it in front.
    const struct {
        Plane plane;
        int expected;
    } cases[] = {
        {MakePlane(r, r, 0, 0), 3},
        {MakePlane(r, r, 0, 2.2F), 2},    // farthest corner reaches 2.12
        {MakePlane(r, r, 0, -2.2F), 1},
        {MakePlane(-r, r, 0, 2.0F), 3},
        {MakePlane(r, -r, 0, 2.2F), 2},
        {MakePlane(0, -r, -r, 3.6F), 2},  // farthest corner reaches 3.54
        {MakePlane(-r, 0, -r, -3.0F), 1},
        {MakePlane(0.6F, 0.0F, -0.8F, 0.5F), 3},
        {MakePlane(-0.48F, 0.6F, -0.64F, -10), 1},
        {MakePlane(-0.48F, 0.6F, -0.64F, 10), 2},
    };
    // Both forms are given the same planes and must agree, although the second works from the
    // normal alone.
    for (const auto &c : cases) {
        EXPECT_EQ(BoxOnPlaneSide(kMins, kMaxs, &c.plane), c.expected) << "dist " << c.plane.dist;
        EXPECT_EQ(BoxOnPlaneSide2(kMins, kMaxs, &c.plane), c.expected) << "dist " << c.plane.dist;
    }
}

TEST(BoxPlane, SecondFormIgnoresTypeAndSignBits)
{
    // The plane x = 0.5 cuts the box, which runs from -1 to 1 on x, so the answer is 3 before and
    // after the two fields are spoiled.
    Plane p = MakePlane(1, 0, 0, 0.5F);
    const int expected = BoxOnPlaneSide2(kMins, kMaxs, &p);
    EXPECT_EQ(expected, 3);
    p.type = 200;
    p.sign_bits = 99;
    EXPECT_EQ(BoxOnPlaneSide2(kMins, kMaxs, &p), expected);

    Plane behind = MakePlane(0, 0, -1, 5);  // box entirely behind
    EXPECT_EQ(BoxOnPlaneSide2(kMins, kMaxs, &behind), 2);
}

TEST(BoxPlaneDeathTest, SignBitsAboveSevenAssert)
{
    Plane p = MakePlane(0.6F, 0.8F, 0, 0);
    // Three components give sign values from 0 to 7, so 8 is the first invalid one. The plane is
    // sloped, since the sign bits matter there. EXPECT_DEATH runs the call in a child process, so
    // the abort does not end the test program.
    p.sign_bits = 8;
    EXPECT_DEATH(BoxOnPlaneSide(kMins, kMaxs, &p),
                 "game/k_shared:[0-9]+: BoxOnPlaneSide: Assertion `0' failed");
}

TEST(BoxPlaneDeathTest, NoSideAtAllAsserts)
{
    // Comparisons with NaN are false, so neither the front nor the back test succeeds and the side
    // mask stays 0.
    Plane p = MakePlane(0.6F, 0.8F, 0, std::numeric_limits<float>::quiet_NaN());
    EXPECT_DEATH(BoxOnPlaneSide(kMins, kMaxs, &p),
                 "game/k_shared:[0-9]+: BoxOnPlaneSide: Assertion `sides != 0' failed");
}

TEST(BoxPlaneDeathTest, CornersComeFromTheSignBits)
{
    // Sign bits that disagree with the normal swap the corners, so a plane
    // through the box's centre is on neither side of it.
    Plane p = MakePlane(0.6F, 0.8F, 0, 0);
    EXPECT_EQ(BoxOnPlaneSide(kMins, kMaxs, &p), 3);
    // Marks x and y as negative although they are not. The corner tried for the front then gives
    // -0.6 - 1.6 = -2.2 and the one tried for the back gives 2.2; against a dist of 0 both tests
    // fail, which leaves no side at all.
    p.sign_bits = 3;
    EXPECT_DEATH(BoxOnPlaneSide(kMins, kMaxs, &p),
                 "game/k_shared:[0-9]+: BoxOnPlaneSide: Assertion `sides != 0' failed");
}

} // namespace

-- The key's sparkle: a few small golden stars rise from where the key lies and fade out. The
-- key's actor draws it from the room's corner, so the sparks are placed in room coordinates.
-- Every attribute is allocated before the particle count fixes the layout.
pAge = Allocate(1)
RequireVelocity()
SetNumParticles(24)
SetBlendMode(kBlendNormal)
SetTexture("quest/meadow/spark.png")

pPosition:Init(dLocus + Vec2(fRange(-14, 14), fRange(-6, 4)))
pVelocity:Init(Vec2(fRange(-5, 5), fRange(-40, -22)))
pScale:Init(fRange(0.35, 0.7))
pColor:Init(Color(1, 0.95, 0.6, 0))

pAge:Anim(pAge + fAge())
pPosition:Anim(pPosition + fTimeScale(pVelocity))
pColor:Anim(fFade(pAge, Color(1, 0.95, 0.6, 0), 200, Color(1, 0.9, 0.4, 1), 700, Color(1, 0.8, 0.2, 0)))
Anim(fExpire(fLessEqual(700, pAge)))

NewParticleGenerator()

function Update(seconds)
  CreateParticles(ParticlesPerSecond(8, seconds * 1000))
end

-- The key's sparkle: small warm stars rise from where the key lies and fade out.
pAge = Allocate(1)
SetNumParticles(40)
SetBlendMode(kBlendAdditiveAlpha)

pPosition:Init(dLocus + Vec2(fRange(-12, 12), fRange(-8, 4)))
pVelocity:Init(Vec2(fRange(-6, 6), fRange(-28, -10)))
pScale:Init(fRange(1, 2.5))
pColor:Init(Color(1, 1, 0.8, 1))

pAge:Anim(pAge + fAge())
pPosition:Anim(pPosition + fTimeScale(pVelocity))
pColor:Anim(fFade(pAge, Color(1, 1, 0.8, 1), 400, Color(1, 0.9, 0.4, 0.8), 800, Color(1, 0.8, 0.2, 0)))
Anim(fExpire(fLessEqual(800, pAge)))

NewParticleGenerator()

function Update(seconds)
  CreateParticles(ParticlesPerSecond(14, seconds * 1000))
end
